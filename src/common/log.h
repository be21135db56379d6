// Outputs of the message system beyond single lines: the log file, the rc result file of test
// runs, the product name and banner, build strings, the trace file, the semihost output of
// simulated programs and the test-mode switch.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "common/message.h"

// Log file.
bool iOpenLogFile(const char *path, bool stamps);
void iLogFlushSet(void);
bool iLogFlush(void);
void iFlushLogFile(void);
FILE *iLogFile(void);
void iLogOnly(const char *format, ...) ZLK_PRINTF(1, 2);
void iLogOnlyPrintf(const char *format, ...) ZLK_PRINTF(1, 2);
void iLogOnlyMsg(const char *severity, const char *id, const char *format, ...) ZLK_PRINTF(3, 4);
void iLogRecordEnvironment(void);
void iCloseLogFile(void);

// Result file "<OUTDIR>/<name>": runs that failed, runs that passed.
void iSetupRcFileHandler(const char *name);

// Product name and banner.
void iSetProductName(const char *name);
void iSetShortBanner(const char *text);
const char *iProductName(void);
void iBanner(void);
const char *iGetVersion(void);
const char *iBuildDate(void);
const char *iBuildDateEnglish(void);

// Trace file.
void ipcTraceOpen(const char *path);
void ipcTraceClose(void);
bool ipcVTrace(const char *format, va_list ap) ZLK_PRINTF(1, 0);
bool ipcTrace(const char *format, ...) ZLK_PRINTF(1, 2);
void ipcRedirectVMI(bool flag);

// Semihost output of the simulated program: descriptors 1 and 2 are its standard output and
// error. Returns what was written (a negative value on a host error).
void iSemihostOpen(const char *path);
ssize_t iSemihostWrite(int descriptor, const void *data, size_t length);

// Times and modes.
const char *iTimeDateString(void);
uint32_t iNow(void);
bool tmTestMode(void);
