#include "main/settings_store.h"

#include "base/atomic_file.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "main/hotkey.h"
#include "state/app_status.h"
#include "state/kept_files.h"
#include "whisper/engine.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace tamberlyn {

namespace {

using nlohmann::json;

// The reader's messages use the wording of the page's other invalid-argument errors, so they
// name what was found and what was expected in that one fixed pattern.
Error invalid_type(const json& found, std::string_view expected)
{
    return make_error("invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected)
{
    return make_error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Status read_text_field(const json& value, std::string& out)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    out = value.get<std::string>();
    return Status::success();
}

Status read_bool_field(const json& value, bool& out)
{
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return Status::success();
}

Result<OutputMode> output_mode_from_name(const std::string& name)
{
    if (name == "autoPaste")
        return OutputMode::AutoPaste;
    if (name == "clipboardOnly")
        return OutputMode::ClipboardOnly;
    return make_error("unknown variant `" + name + "`, expected `autoPaste` or `clipboardOnly`");
}

// An enumeration value is its name, or a one-key object whose key is the name and whose value
// is null.
Status read_output_mode(const json& value, OutputMode& out)
{
    if (value.is_string()) {
        auto mode = output_mode_from_name(value.get<std::string>());
        if (!mode)
            return make_error(mode.error());
        out = mode.value();
        return Status::success();
    }
    if (!value.is_object())
        return invalid_type(value, "string or map");
    if (value.size() != 1)
        return make_error("invalid value: " + describe_json_value(value) + ", expected map with a single key");
    auto only = value.begin();
    auto mode = output_mode_from_name(only.key());
    if (!mode)
        return make_error(mode.error());
    if (!only.value().is_null())
        return invalid_type(only.value(), "unit");
    out = mode.value();
    return Status::success();
}

constexpr std::array<const char*, 6> FIELD_NAMES{"model",      "language",        "hotkey", "showNotification",
                                                 "outputMode", "restoreClipboard"};

Status read_field(std::size_t index, const json& value, AppSettings& out)
{
    switch (index) {
    case 0: return read_text_field(value, out.model);
    case 1: return read_text_field(value, out.language);
    case 2: return read_text_field(value, out.hotkey);
    case 3: return read_bool_field(value, out.showNotification);
    case 4: return read_output_mode(value, out.outputMode);
    default: return read_bool_field(value, out.restoreClipboard);
    }
}

Result<AppSettings> read_object_form(const json& object)
{
    AppSettings settings;
    std::array<bool, FIELD_NAMES.size()> seen{};
    // Members are visited in key order, as the argument arrives; unknown keys are skipped.
    for (auto it = object.begin(); it != object.end(); ++it) {
        for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
            if (it.key() != FIELD_NAMES[i])
                continue;
            if (auto read = read_field(i, it.value(), settings); !read)
                return make_error(read.error());
            seen[i] = true;
        }
    }
    // Only the last field may be absent.
    for (std::size_t i = 0; i + 1 < FIELD_NAMES.size(); ++i) {
        if (!seen[i])
            return make_error(std::string("missing field `") + FIELD_NAMES[i] + "`");
    }
    if (!seen.back())
        settings.restoreClipboard = false;
    return settings;
}

Result<AppSettings> read_array_form(const json& array)
{
    AppSettings settings;
    settings.restoreClipboard = false;
    std::size_t index = 0;
    for (const auto& element : array) {
        if (index == FIELD_NAMES.size())
            return invalid_length(array.size(), "fewer elements in array");
        if (auto read = read_field(index, element, settings); !read)
            return make_error(read.error());
        ++index;
    }
    if (index < FIELD_NAMES.size() - 1)
        return invalid_length(index, "struct AppSettings with 6 elements");
    return settings;
}

void write_settings(JsonWriter& json_out, const AppSettings& settings)
{
    json_out.begin_object()
        .key("model")
        .string(settings.model)
        .key("language")
        .string(settings.language)
        .key("hotkey")
        .string(settings.hotkey)
        .key("showNotification")
        .boolean(settings.showNotification)
        .key("outputMode")
        .string(output_mode_name(settings.outputMode))
        .key("restoreClipboard")
        .boolean(settings.restoreClipboard)
        .end_object();
}

}

std::filesystem::path settings_path() { return kept_file_path(KeptFile::Settings); }

Result<AppSettings> app_settings_from_value(const json& value)
{
    if (value.is_object())
        return read_object_form(value);
    if (value.is_array())
        return read_array_form(value);
    return invalid_type(value, "struct AppSettings");
}

Result<AppSettings> app_settings_deserialize(std::string_view text)
{
    auto parsed = parse_json_strict(text);
    if (!parsed)
        return make_error(parsed.error());
    return app_settings_from_value(parsed.value());
}

std::string app_settings_serialize(const AppSettings& settings)
{
    JsonWriter json_out(JsonWriter::Style::Compact);
    write_settings(json_out, settings);
    return json_out.take();
}

std::string app_settings_file_text(const AppSettings& settings)
{
    JsonWriter json_out(JsonWriter::Style::Pretty);
    write_settings(json_out, settings);
    return json_out.take();
}

AppSettings load_settings_at_startup()
{
    // Anything short of a fully valid file means the defaults, silently; the file is left as it is.
    auto text = read_whole_file(settings_path());
    if (!text)
        return AppSettings{};
    auto settings = app_settings_deserialize(*text);
    if (!settings)
        return AppSettings{};
    return std::move(settings).value();
}

AppSettings get_settings(App& app) { return app.state.current_settings.get(); }

Result<AppSettings> set_settings(App& app, const AppSettings& settings)
{
    auto old_settings = app.state.current_settings.get();
    auto resource_dir = app.state.resource_dir.get();

    if (!parse_hotkey(settings.hotkey))
        return make_error("Invalid hotkey: " + settings.hotkey);

    if (settings.model != old_settings.model && !find_model_file(settings.model, resource_dir)) {
        return make_error("Model '" + settings.model + "' is not available yet. Download it from Settings > Models.");
    }

    // The history or a log in the settings' place would be lost to the save. Checked before the
    // hotkey changes, so that the refusal leaves everything as it was.
    if (Status apart = check_apart_from_other_kept_files(kept_file_name(KeptFile::Settings)); !apart)
        return make_error("Failed to write settings: " + apart.error());

    if (settings.hotkey != old_settings.hotkey) {
        if (auto registered = register_hotkey(app, settings.hotkey); !registered)
            return make_error(registered.error());
    }

    auto text = app_settings_file_text(settings);
    if (auto written = write_file_atomically(settings_path(), text); !written)
        return make_error("Failed to write settings: " + written.error());

    app.state.current_settings.set(settings);
    // Each window's page reads the settings only when it loads; this tells the open ones. It goes
    // before the save's status so that the status already follows the saved notification switch.
    // An event that cannot be sent is lost; the settings are saved all the same.
    (void)app.shell.emit_event("settings-saved", app_settings_serialize(settings));
    emit_app_status(app, StatusKind::Idle, "Settings saved.");
    return settings;
}

}
