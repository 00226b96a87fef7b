// The texts and states the main window shows, kept apart from the widgets so that start-up,
// the link and the web service can be driven (and tested) without a window. Main thread only;
// whoever changes a field calls the owner's change notification so the window refreshes.
#pragma once
#include "gateway/link/LinkState.h"

#include <string>

namespace pellmar {

inline constexpr const char* kLinkDownCaption = "Установить связь";
inline constexpr const char* kLinkUpCaption = "Разорвать связь";

struct MainFields {
    std::string PortNumberField;
    std::string ObjectNameField;
    std::string VeltorAddress;
    std::string VeltorPort;
    bool WebFieldsEnabled = true; // PortNumberField and ObjectNameField
    bool ServerStartEnabled = true;
    bool ServerStopEnabled = false;
    bool LinkFieldsEnabled = true; // VeltorAddress and VeltorPort
    std::string SocketStateButtonCaption = kLinkDownCaption;
    bool AutoStartChecked = false;
};

// How the window shows the link's state: while it is up the button offers to break it and the
// address and port cannot be edited; otherwise (also while an attempt runs) the button offers
// to connect and both can. Returns whether a field changed.
bool ShowLinkState(MainFields& fields, LinkState state);

} // namespace pellmar
