#include "gateway/sessions/StreamingLoop.h"

namespace pellmar {

void IdleStream(const ClientWrite& write) {
    for (;;) {
        std::this_thread::sleep_for(kStreamWait);
        write(kIdleMark);
    }
}

} // namespace pellmar
