// logger: keeps every record for the driver to read back, one list a thread.
#include "bridge.h"

namespace {
// The records of the operator running on this thread.
thread_local std::vector<host::LogRecord> records;
} // namespace

std::vector<host::LogRecord> host::takeLogRecords() {
    std::vector<LogRecord> taken;
    taken.swap(records);
    return taken;
}

extern "C" void loggerMessage(int32_t level, int32_t sourceLine, const char* sourcePath, uint32_t code,
                              const char* text) {
    records.push_back({level, sourceLine, sourcePath ? sourcePath : "", code, text ? text : ""});
}
