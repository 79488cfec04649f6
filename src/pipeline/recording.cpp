#include "pipeline/recording.h"

// Interim: recording arrives with the dictation pipeline.
namespace tamberlyn {

Status start_recording(App&) { return make_error("Recording is not available in this build yet."); }
Status stop_recording(App&) { return make_error("Recording is not available in this build yet."); }

}
