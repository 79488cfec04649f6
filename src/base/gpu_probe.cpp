#include "base/gpu_probe.h"

#include <ggml-backend.h>

namespace tamberlyn {

bool gpu_device_present()
{
    size_t count = ggml_backend_dev_count();
    for (size_t i = 0; i < count; ++i) {
        ggml_backend_dev_t device = ggml_backend_dev_get(i);
        if (device && ggml_backend_dev_type(device) == GGML_BACKEND_DEVICE_TYPE_GPU)
            return true;
    }
    return false;
}

bool compiled_with_vulkan() { return TAMBERLYN_HAS_VULKAN; }

}
