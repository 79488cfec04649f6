/*
 * Decides whether ggml has a real GPU to run on. gpu_device_present first asks ggml's backend
 * registry for a GPU-type device. In Vulkan builds, unless the user picks devices through the
 * environment, it then applies ggml's device-choice rule to the loader's device types, which are
 * read once into a process-wide list.
 */
#include "base/gpu_probe.h"

#include <ggml-backend.h>

#include <algorithm>
#include <cstdlib>

#if TAMBERLYN_HAS_VULKAN
#include <vulkan/vulkan.h>
#endif

namespace tamberlyn {

namespace {

bool registry_has_gpu_device()
{
    size_t count = ggml_backend_dev_count();
    for (size_t i = 0; i < count; ++i) {
        ggml_backend_dev_t device = ggml_backend_dev_get(i);
        if (device && ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_GPU)
            return true;
    }
    return false;
}

#if TAMBERLYN_HAS_VULKAN
// The loader's physical devices by type, in its order; empty when no Vulkan driver answers.
std::vector<VulkanDeviceType> read_vulkan_device_types()
{
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create.pApplicationInfo = &application;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&create, nullptr, &instance) != VK_SUCCESS)
        return {};

    std::vector<VulkanDeviceType> types;
    uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
        std::vector<VkPhysicalDevice> devices(count);
        // VK_INCOMPLETE is a positive success code, so a partial answer is still used, trimmed to
        // the count the second call wrote.
        if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) >= VK_SUCCESS) {
            devices.resize(count);
            for (VkPhysicalDevice device : devices) {
                VkPhysicalDeviceProperties properties{};
                vkGetPhysicalDeviceProperties(device, &properties);
                types.push_back(static_cast<VulkanDeviceType>(properties.deviceType));
            }
        }
    }
    vkDestroyInstance(instance, nullptr);
    return types;
}

// ggml reads the loader's list once, on first use, and keeps its choice for the life of the
// process; the list is read once here too, so both describe the same devices.
const std::vector<VulkanDeviceType>& vulkan_device_types()
{
    // A function-local static is initialised once even when several threads call at the same
    // moment; its instance is destroyed before the reader returns.
    static const std::vector<VulkanDeviceType> types = read_vulkan_device_types();
    return types;
}
#endif

}

bool default_vulkan_choice_has_gpu(const std::vector<VulkanDeviceType>& types)
{
    if (std::find(types.begin(), types.end(), VulkanDeviceType::DiscreteGpu) != types.end())
        return true;
    // For example, {Cpu, IntegratedGpu} gives false because there is no discrete GPU and the first
    // device is the CPU one; {IntegratedGpu, Cpu} gives true.
    return !types.empty() && types.front() != VulkanDeviceType::Cpu;
}

bool gpu_device_present()
{
    // Without a GPU-type device in the registry, the Vulkan list is never read, so no instance is
    // created.
    if (!registry_has_gpu_device())
        return false;
#if TAMBERLYN_HAS_VULKAN
    if (std::getenv("GGML_VK_VISIBLE_DEVICES") == nullptr)
        return default_vulkan_choice_has_gpu(vulkan_device_types());
#endif
    return true;
}

bool compiled_with_vulkan() { return TAMBERLYN_HAS_VULKAN; }

}
