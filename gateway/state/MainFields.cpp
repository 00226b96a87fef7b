/*
 * Sets the link button's caption and whether the address and port fields can be edited from the
 * link state, returning true only when either actually changed.
 */
#include "gateway/state/MainFields.h"

namespace pellmar {

bool ShowLinkState(MainFields& fields, LinkState state) {
    const bool up = state == LinkState::Up;
    const char* caption = up ? kLinkUpCaption : kLinkDownCaption;
    if (fields.SocketStateButtonCaption == caption && fields.LinkFieldsEnabled == !up)
        return false;
    fields.SocketStateButtonCaption = caption;
    fields.LinkFieldsEnabled = !up;
    return true;
}

} // namespace pellmar
