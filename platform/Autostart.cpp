// Desktop entry writing and reading for the autostart value.
#include "platform/Autostart.h"

#include <fstream>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/ShippedNames.h"

namespace pellmar {
namespace {

constexpr std::string_view kEntryGroup = "[Desktop Entry]";
constexpr std::string_view kExecKey = "Exec";
// Limits how much Read will look at; larger entry files are treated as having no data.
constexpr std::size_t kMaxEntryFileSize = 1024 * 1024;

// The data as the value of an Exec key: "%" doubled (field codes), then the escapes of
// desktop-entry strings (blanks at either end as "\s"), so that Read gives back exactly
// what was written.
std::string EscapeExec(std::string_view data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        switch (c) {
        case '%':
            out += "%%";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case ' ':
            // Only a blank at the very start or end becomes "\s", because Read trims blanks around
            // the value. For example, " a b " is written as "\sa b\s".
            out += i == 0 || i + 1 == data.size() ? "\\s" : " ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The inverse of EscapeExec: "%%" gives "%", and the known escapes give their characters. An
// unknown escape keeps both the backslash and the character. A lone "%" or a backslash at the end
// passes through unchanged.
std::string UnescapeExec(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '%' && i + 1 < value.size() && value[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (c == '\\' && i + 1 < value.size()) {
            const char e = value[++i];
            switch (e) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += e;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Also drops a trailing '\r', so an entry file with CRLF line ends still parses.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

Autostart::Autostart(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::filesystem::path Autostart::EntryFile() const {
    return dir_ / (std::string(kAutostartValueName) + ".desktop");
}

bool Autostart::KeyOpens() const {
    std::error_code ec;
    // Both write and search rights are needed to create or remove a file in the directory.
    return std::filesystem::is_directory(dir_, ec) && ::access(dir_.c_str(), W_OK | X_OK) == 0;
}

bool Autostart::Exists() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(EntryFile(), ec);
}

bool Autostart::Write(std::string_view data) const {
    if (!KeyOpens())
        return false;
    std::string text;
    text += kEntryGroup;
    // The value is written as the entry's only Exec key, after the group header that Read looks
    // for.
    text += "\nType=Application\nName=Veltor Web-Server\n";
    text += kExecKey;
    text += "=" + EscapeExec(data) + "\n";
    try {
        // Replaced atomically, so a reader never sees a half-written entry. Only a write failure
        // becomes false.
        ReplaceFileAtomically(EntryFile(), text, 0644);
    } catch (const FileWriteError&) {
        return false;
    }
    return true;
}

bool Autostart::Delete() const {
    if (!KeyOpens())
        return false;
    std::error_code ec;
    // false when there was no entry or removal failed; the error code is dropped.
    return std::filesystem::remove(EntryFile(), ec);
}

std::optional<std::string> Autostart::Read() const {
    std::error_code ec;
    // On error, file_size returns the largest unsigned value, so the size test alone already
    // refuses; ec covers it explicitly.
    if (!Exists() || std::filesystem::file_size(EntryFile(), ec) > kMaxEntryFileSize || ec)
        return std::nullopt;
    std::ifstream in(EntryFile(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    bool inEntryGroup = false;
    // A group header switches inEntryGroup. Only an Exec key under [Desktop Entry] counts, and the
    // first one found wins. The key is compared after trimming, so "Exec = x" also matches.
    while (std::getline(in, line)) {
        const std::string_view t = TrimBlanks(line);
        if (!t.empty() && t.front() == '[') {
            inEntryGroup = t == kEntryGroup;
            continue;
        }
        const auto eq = t.find('=');
        if (!inEntryGroup || eq == std::string_view::npos ||
            TrimBlanks(t.substr(0, eq)) != kExecKey)
            continue;
        // The value is trimmed before unescaping, so escaped outer blanks ("\s") survive and plain
        // ones do not.
        return UnescapeExec(TrimBlanks(t.substr(eq + 1)));
    }
    return std::nullopt;
}

std::string AutostartData(const std::filesystem::path& programDir,
                          const std::vector<std::string>& args) {
    // The path plus each argument after one blank. For directory /opt/v and arguments {"-a", "b"},
    // this gives "/opt/v/" + kGatewayFileName + " -a b".
    std::string data = (programDir / kGatewayFileName).string();
    for (const auto& arg : args)
        data += " " + arg;
    return data;
}

} // namespace pellmar
