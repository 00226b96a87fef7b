/*
 * Allows a command when some user registered at the address is not kAutoStateUser, or when the
 * address has any entry and the command is the state stream 18; an address without entries is
 * refused.
 */
#include "gateway/web/CommandAccess.h"

#include "gateway/web/numeric/ClientStreams.h"

namespace pellmar {
namespace {

constexpr std::uint16_t kStateStream = 18;

} // namespace

bool CommandAccess::Allowed(ClientRegistry& registry, const std::string& address,
                            std::uint16_t command) {
    for (const std::string& user : registry.UserNamesAt(address))
        if (user != kAutoStateUser || command == kStateStream)
            return true;
    return false;
}

} // namespace pellmar
