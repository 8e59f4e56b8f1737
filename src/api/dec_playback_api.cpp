// The exported playback functions: argument checks, handle lookup and monitor reports in
// front of the engine's operations. Nothing thrown inside gets out: a C caller sees -1.
#include <new>

#include "api/monitor_mapping.h"
#include "api/monitor_reports.h"
#include "api/port_table.h"
#include "engine/playback_instance.h"
#include "wzdecode/wzdec.h"

namespace {

using wz::PlaybackInstance;
using wz::api::Ports;
using wz::api::Report;
using wz::api::ReportedFunction;
using wz::api::ReportState;

constexpr int kFailed = -1;

// A call on the open instance a client handle names; its instance() is null for NULL, for
// handles not in the table (never opened, already closed, forged) and for a port being
// closed: those never reach the engine. The instance is not freed while the call runs.
wz::api::PortCall BeginCall(void* handle) {
    return Ports().BeginCall(handle);
}

// Runs body; an exception from the engine is reported as state Failed (when the function
// reports) and gives -1.
template <class Body>
int Guarded(const ReportedFunction* reported, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        if (reported != nullptr) Report(*reported, ReportState::Failed);
        return kFailed;
    }
}

// A reported call on an open instance: entered; bad argument and -1 when the arguments fail
// their check or the handle is not in the table; else the operation, then success.
template <class Operation>
int ReportedInstanceCall(ReportedFunction self, void* handle, bool arguments_ok,
                         Operation&& operation) noexcept {
    return Guarded(&self, [&] {
        Report(self, ReportState::Entered);
        const wz::api::PortCall call = BeginCall(arguments_ok ? handle : nullptr);
        PlaybackInstance* instance = call.instance();
        if (instance == nullptr) {
            Report(self, ReportState::BadArgument);
            return kFailed;
        }
        const int result = operation(*instance);
        Report(self, ReportState::Succeeded);
        return result;
    });
}

// An unreported call on an open instance: -1 when the handle is not in the table.
template <class Operation>
int InstanceCall(void* handle, Operation&& operation) noexcept {
    return Guarded(nullptr, [&] {
        const wz::api::PortCall call = BeginCall(handle);
        PlaybackInstance* instance = call.instance();
        return instance != nullptr ? operation(*instance) : kFailed;
    });
}

}  // namespace

extern "C" {

WZ_API int WZDEC_CALL dec_open(DecOpenParam* param, void** handle) {
    static constexpr ReportedFunction kSelf = ReportedFunction::Open;
    return Guarded(&kSelf, [&] {
        Report(kSelf, ReportState::Entered);
        // A null callback would be called on the first picture: rejected like the others.
        if (param == nullptr || handle == nullptr || *handle != nullptr ||
            param->callback == nullptr) {
            Report(kSelf, ReportState::BadArgument);
            return kFailed;
        }
        wz::PlaybackOpenParams open_params;
        open_params.user = param->user;
        open_params.callback = param->callback;
        open_params.picture_buffer_count = param->picture_buffers;
        open_params.play_mode = param->play_mode;
        open_params.direct_delivery = param->direct_delivery != 0;
        PlaybackInstance* instance = Ports().Acquire(open_params);
        if (instance == nullptr) {
            Report(kSelf, ReportState::Failed);
            return kFailed;
        }
        *handle = instance;
        Report(kSelf, ReportState::Succeeded);
        return 0;
    });
}

WZ_API int WZDEC_CALL dec_close(void* handle) {
    static constexpr ReportedFunction kSelf = ReportedFunction::Close;
    return Guarded(&kSelf, [&] {
        Report(kSelf, ReportState::Entered);
        Ports().Release(handle);
        Report(kSelf, ReportState::Succeeded);
        return 0;
    });
}

WZ_API int WZDEC_CALL dec_write(void* handle, uint8_t* data, uint32_t length) {
    return ReportedInstanceCall(
        ReportedFunction::Write, handle, data != nullptr && length != 0,
        [&](PlaybackInstance& instance) { return instance.Input(data, length); });
}

WZ_API int WZDEC_CALL dec_start(void* handle) {
    return ReportedInstanceCall(ReportedFunction::Start, handle, true,
                                [](PlaybackInstance& instance) { return instance.Start(); });
}

WZ_API int WZDEC_CALL dec_stop(void* handle) {
    return ReportedInstanceCall(ReportedFunction::Stop, handle, true,
                                [](PlaybackInstance& instance) { return instance.Stop(); });
}

WZ_API int WZDEC_CALL dec_pause(void* handle) {
    return InstanceCall(handle, [](PlaybackInstance& instance) { return instance.Pause(); });
}

WZ_API int WZDEC_CALL dec_step_mode(void* handle, uint32_t mode) {
    return InstanceCall(handle,
                        [&](PlaybackInstance& instance) { return instance.StepMode(mode); });
}

WZ_API int WZDEC_CALL dec_step_go(void* handle) {
    return InstanceCall(handle, [](PlaybackInstance& instance) { return instance.Step(); });
}

WZ_API int WZDEC_CALL dec_change_rate(void* handle, uint32_t rate) {
    return InstanceCall(handle,
                        [&](PlaybackInstance& instance) { return instance.ChangeRate(rate); });
}

WZ_API int WZDEC_CALL dec_reset(void* handle, uint32_t mode) {
    // The reset's own result is not passed on.
    return ReportedInstanceCall(ReportedFunction::Reset, handle, true,
                                [&](PlaybackInstance& instance) {
                                    instance.Reset(mode);
                                    return 0;
                                });
}

WZ_API int WZDEC_CALL dec_ctrl(void* handle, int command, void* argument) {
    static constexpr ReportedFunction kSelf = ReportedFunction::Ctrl;
    return Guarded(&kSelf, [&] {
        Report(kSelf, ReportState::Entered);
        const wz::api::PortCall call = BeginCall(handle);
        PlaybackInstance* instance = call.instance();
        if (instance == nullptr) {
            Report(kSelf, ReportState::BadArgument);
            return kFailed;
        }
        // The commands that read times or copy pictures report success before their work;
        // the others report their outcome.
        const bool reported_before = wz::api::ControlReportedBeforeWork(command);
        if (reported_before) Report(kSelf, ReportState::Succeeded);
        const wz::ControlOutcome outcome = instance->Control(command, argument);
        if (!reported_before) Report(kSelf, wz::api::MonitorStateOf(outcome.status));
        return static_cast<int>(outcome.result);
    });
}

WZ_API int WZDEC_CALL dec_GetFrameInfo(void* handle, WZ_FRAME_INFO** frame) {
    return Guarded(nullptr, [&] {
        const wz::api::PortCall call = BeginCall(frame != nullptr ? handle : nullptr);
        PlaybackInstance* instance = call.instance();
        if (instance == nullptr) return kFailed;
        WZ_FRAME_INFO* current = instance->CurrentFrameRecord();
        if (current == nullptr) return kFailed;
        *frame = current;
        return 0;
    });
}

}  // extern "C"
