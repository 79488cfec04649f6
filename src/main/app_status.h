#pragma once

#include "main/app.h"

#include <string>

namespace tamberlyn {

enum class StatusKind {
    Idle,
    Recording,
    Transcribing,
    Error,
};

const char* status_kind_name(StatusKind kind);

// Sends "app-status" to every page. Never fails its caller.
void emit_app_status(App& app, StatusKind kind, std::string message);

}
