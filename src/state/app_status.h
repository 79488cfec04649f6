#pragma once

#include "state/app.h"

#include <string>

namespace tamberlyn {

enum class StatusKind {
    Idle,
    Recording,
    Transcribing,
    Error,
};

// "idle", "recording", "transcribing" or "error". Static text.
const char* status_kind_name(StatusKind kind);

// Sends "app-status" to every page. Never fails its caller: a status the shell cannot send is
// lost. Any thread may call.
void emit_app_status(App& app, StatusKind kind, std::string message);

}
