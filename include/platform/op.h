// The published platform interface: the op functions that platforms, the product's main and
// module models call. Each forwards to the opi function of the same name after the prefix and,
// while it runs, names itself as the context of messages (opiGetContext).
#pragma once

#include <cstdarg>

#include "common/arg_parser.h"
#include "common/message.h"
#include "common/save_restore.h"
#include "objfile/objfile.h"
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
#include "vmi/vmi_types.h"

extern "C" {

#define OP_ENTRY(result, name, parameters, arguments) result op##name parameters;
#define OP_ABSENT(result, name, parameters, service) result op##name parameters;
#include "platform/op_entries.def"
#include "platform/op_runtime_entries.def"
#undef OP_ABSENT
#undef OP_ENTRY

const char *opMessage(const char *severity, const char *id, const char *format, ...)
    ZLK_PRINTF(3, 4);
void opPrintf(const char *format, ...) ZLK_PRINTF(1, 2);
void opPrintfTrace(const char *format, ...) ZLK_PRINTF(1, 2);
const char *opSprintf(const char *format, ...) ZLK_PRINTF(1, 2);
}
