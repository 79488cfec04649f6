#include "platform/linux/desktop_services.h"

namespace tamberlyn::linux_desktop {

namespace {

// Interim: XTest keystrokes arrive with text delivery.
class XTestKeySynthesizer final : public KeySynthesizer {
public:
    Result<std::unique_ptr<KeySession>> create_session() override
    {
        return make_error("The key synthesiser is not available in this build yet.");
    }
};

}

std::unique_ptr<KeySynthesizer> make_xtest_key_synthesizer() { return std::make_unique<XTestKeySynthesizer>(); }

}
