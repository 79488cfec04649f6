#pragma once

#include <vector>

namespace tamberlyn {

// True when ggml's backend registry holds a device of GPU type that really is a GPU. ggml gives
// every Vulkan device the GPU type, software rasterisers such as mesa's lavapipe included; when it
// picks its Vulkan devices itself, one whose Vulkan device type is CPU does not count, since ggml's
// own CPU backend is several times faster. When the user names the devices for ggml through
// GGML_VK_VISIBLE_DEVICES, ggml's registry is taken as it stands. The registry is asked afresh on
// every call; the Vulkan loader's device list is read once per process, as ggml itself reads it,
// so the first call may take a Vulkan instance's start-up time. False when no Vulkan driver
// answers. Any thread may call.
bool gpu_device_present();

// True when this build carries ggml's Vulkan backend; fixed at build time.
bool compiled_with_vulkan();

// Vulkan's physical-device types, with VkPhysicalDeviceType's values.
enum class VulkanDeviceType { Other = 0, IntegratedGpu = 1, DiscreteGpu = 2, VirtualGpu = 3, Cpu = 4 };

// Whether the devices ggml picks by itself from the loader's list `types` (in the loader's order)
// include one that is not a CPU: ggml takes every discrete GPU, or the first device when there is
// none. False for an empty list.
bool default_vulkan_choice_has_gpu(const std::vector<VulkanDeviceType>& types);

}
