/*
 * The published platform interface: the op functions that platforms, the product's main and
 * module models call. Each forwards to the opi function of the same name after the prefix and,
 * while it runs, names itself as the context of messages (opiGetContext). C (C99) and C++ both
 * read it; every function it declares has C linkage.
 */
#ifndef PLATFORM_OP_H
#define PLATFORM_OP_H

#ifdef __cplusplus
/* The engine's own code reaches the foundation's and the reader registry's C++ interfaces too. */
#include "common/arg_parser.h"
#include "common/message.h"
#include "common/save_restore.h"
#include "objfile/objfile.h"
#endif
#include "platform/nl_cmd.h"
#include "platform/nl_construct.h"
#include "platform/nl_formal.h"
#include "platform/nl_http.h"
#include "platform/nl_lookup.h"
#include "platform/nl_memory_spec.h"
#include "platform/nl_messages.h"
#include "platform/nl_module.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_phase.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"
#include "platform/nl_report.h"
#include "platform/nl_runtime.h"
#include "platform/nl_session.h"
#include "platform/op_types.h"
#include "vmi/vmi_types.h"

NL_EXTERN_C_BEGIN

#define OP_ENTRY(result, name, parameters, arguments) result op##name parameters;
#include "platform/op_entries.def"
#include "platform/op_runtime_entries.def"
#include "platform/op_session_entries.def"
#include "platform/debug_control_entries.def"
#include "platform/op_net_entries.def"
#include "platform/save_restore_entries.def"
#include "platform/op_watchpoint_entries.def"
#undef OP_ENTRY

const char *opMessage(const char *severity, const char *id, const char *format, ...)
    ZLK_PRINTF(3, 4);
void opPrintf(const char *format, ...) ZLK_PRINTF(1, 2);
void opPrintfTrace(const char *format, ...) ZLK_PRINTF(1, 2);
const char *opSprintf(const char *format, ...) ZLK_PRINTF(1, 2);

NL_EXTERN_C_END

#endif /* PLATFORM_OP_H */
