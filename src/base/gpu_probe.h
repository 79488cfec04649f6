#pragma once

namespace tamberlyn {

// True when ggml's backend registry holds a device of GPU type. Asked afresh on every call.
bool gpu_device_present();

// True when this build carries ggml's Vulkan backend.
bool compiled_with_vulkan();

}
