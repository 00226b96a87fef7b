// The texts and states the main window shows, kept apart from the widgets so that start-up,
// the link and the web service can be driven (and tested) without a window. Main thread only;
// whoever changes a field calls the owner's change notification so the window refreshes.
#pragma once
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

} // namespace pellmar
