// Fuzz target of the settings file reader and writer: arbitrary bytes as config.ini, then
// lookups, a write and a delete, with the properties the settings rely on checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/IniText.h"

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using pellmar::IniText;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    IniText ini = IniText::Parse(bytes);
    const std::string text = ini.Serialize();
    // Rewriting keeps every line: a second round changes nothing.
    Check(IniText::Parse(text).Serialize() == text);

    // Names and value taken from the input where they fit, else fixed ones.
    const std::string_view head = bytes.substr(0, 16);
    const std::string key = IniText::IsValidName(head.substr(0, 6)) ? std::string(head.substr(0, 6))
                                                                    : std::string("WepPort");
    const std::string value(head.substr(head.size() / 2));
    for (std::string_view k : {std::string_view(key), std::string_view("wepport")})
        (void)ini.Find("Common", k);

    if (IniText::IsValidValue(value)) {
        ini.Set("Common", key, value);
        const auto found = ini.Find("common", key);
        Check(found.has_value());
        Check(IniText::Parse(ini.Serialize()).Find("COMMON", key) == found);
    }
    ini.Remove("Common", key);
    Check(!ini.Find("Common", key));
    Check(!IniText::Parse(ini.Serialize()).Find("Common", key));
    return 0;
}
