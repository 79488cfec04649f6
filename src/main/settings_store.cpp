#include "main/settings_store.h"

// Interim until the settings store lands.
namespace tamberlyn {

Result<AppSettings> app_settings_deserialize(std::string_view) { return make_error("not available yet"); }
Result<AppSettings> app_settings_from_value(const nlohmann::json&) { return make_error("not available yet"); }
std::string app_settings_serialize(const AppSettings&) { return "null"; }
std::string app_settings_file_text(const AppSettings&) { return "null"; }
AppSettings load_settings_at_startup() { return {}; }
AppSettings get_settings(App& app) { return app.state.current_settings.get(); }
Result<AppSettings> set_settings(App&, const AppSettings&) { return make_error("Saving settings is not available in this build yet."); }

}
