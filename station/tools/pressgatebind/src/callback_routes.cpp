#include "pressgatebind/callback_routes.h"

#include "qel/clock/clock.h"
#include "qel/messages/messages.h"

namespace pressgatebind {

void ServeMessagesUntil(const std::function<bool()>& done) {
    // Nothing is dispatched when there is nothing to wait for.
    while (!done())
        if (!qel::pumpUntil(done, INFINITE, 5)) qel::Clock::sleep(1);
}

}  // namespace pressgatebind
