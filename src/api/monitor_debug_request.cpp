// The monitor's debug callback: a byte image of one port's instance record.
#include <cstring>

#include "api/monitor_reports.h"
#include "api/port_table.h"
#include "diagnostics/monitor_library.h"
#include "platform/unaligned.h"

namespace wz::api {
namespace {

using wz::platform::LoadU32;
using wz::platform::StoreU32;

constexpr uint8_t kCopyInstanceRecord = 2;
constexpr uint32_t kSmallestRequest = 4;  // a first word below this is no request at all

}  // namespace

// The monitor's record may sit at any alignment: it is read and written byte-wise.
void MonitorDebugRequest(void* debug_info) {
    if (debug_info == nullptr) return;
    auto* record = static_cast<uint8_t*>(debug_info);
    if (LoadU32(record + offsetof(MonitorDebugInfo, size_word)) < kSmallestRequest) return;
    StoreU32(record + offsetof(MonitorDebugInfo, bytes_returned), 0);
    const uint32_t requested = LoadU32(record + offsetof(MonitorDebugInfo, bytes_requested));
    const uint8_t command = record[offsetof(MonitorDebugInfo, command)];
    if (command != kCopyInstanceRecord || requested == 0) return;
    const uint8_t port = record[offsetof(MonitorDebugInfo, port_index)];
    const size_t copied =
        Ports().CopyInstanceRecord(port, record + kMonitorDebugDataOffset, requested);
    StoreU32(record + offsetof(MonitorDebugInfo, bytes_returned), static_cast<uint32_t>(copied));
}

}  // namespace wz::api
