// Area texts of the diagnostics window.
#include "gateway/state/DiagText.h"

#include <mutex>

namespace pellmar {
namespace {

// One entry of a session table as the areas list it: the number of the camera, microphone
// or system, and the identifier shown for it.
struct ListedEntry {
    // The camera, microphone or system number, already turned into text.
    std::string number;
    std::string id;
};

// "<count line>: n", an empty line, then per entry "<entry> i:", the number, the
// identifier and an empty line; or the single empty-table line.
AreaLines TableLines(const std::vector<ListedEntry>& entries, const char* emptyLine,
                     const char* numberLabel) {
    // An empty table shows only its own one-line message, with no count or blank line.
    if (entries.empty())
        return {emptyLine};
    AreaLines lines{"Потоков открыто: " + std::to_string(entries.size()), ""};
    std::size_t i = 0;
    for (const auto& e : entries) {
        // Entries are numbered from 1 in table order; two entries give ten lines: the count, a
        // blank, then heading, number, identifier and blank for each.
        lines.push_back("Поток " + std::to_string(++i) + ":");
        lines.push_back(numberLabel + e.number);
        lines.push_back("Идентификатор потока: " + e.id);
        lines.push_back("");
    }
    return lines;
}

// Copies what the area shows of each record while holding the table's lock.
template <class Record, class Project>
std::vector<ListedEntry> ListTable(SessionTable<Record>& table, Project project) {
    std::vector<ListedEntry> entries;
    // The lock covers only the reservation and the copy; TableLines builds the text after
    // ListTable has released it.
    LockGuard guard(table.Lock());
    entries.reserve(table.SizeLocked());
    table.ForEachLocked([&](const Record& record) { entries.push_back(project(record)); });
    return entries;
}

} // namespace

VeltorAreaHead VeltorHead(bool linkOpen, std::uint16_t linkPort) {
    // With the link not open the single line is all the area holds (keepEcho false); when open,
    // two lines replace the area's first lines and the echo below stays.
    if (!linkOpen)
        return {{"Нет связи с ПО \"Вельтор\""}, false};
    return {{"Связь с ПО \"Вельтор\" установлена", "Порт для связи " + std::to_string(linkPort)},
            true};
}

AreaLines SessionsAreaLines(bool listening, std::uint16_t port,
                            const std::vector<std::int32_t>& threadIds) {
    // A stopped service shows one line; port and threadIds are not used.
    if (!listening)
        return {"Web-сервер не запущен"};
    AreaLines lines{"Web-сервер запущен", "Используется порт " + std::to_string(port),
                    "Количество соединений - " + std::to_string(threadIds.size())};
    std::size_t i = 0;
    // Threads are numbered from 1 in the order the vector holds them, each line showing its id.
    for (const auto id : threadIds)
        lines.push_back(std::to_string(++i) + "-й поток: ID = " + std::to_string(id));
    return lines;
}

AreaLines ConnectionsAreaLines(ClientRegistry& registry) {
    std::vector<std::pair<std::string, std::string>> users; // name, address
    {
        LockGuard guard(registry.Lock());
        registry.ForEachLocked(
            [&](const Connection& c) { users.emplace_back(c.UserName, c.Address); });
    }
    if (users.empty())
        return {"Нет пользователей"};
    AreaLines lines{"Подключено пользователей: " + std::to_string(users.size()), ""};
    std::size_t i = 0;
    for (const auto& [name, address] : users) {
        lines.push_back("Пользователь " + std::to_string(++i) + ":");
        lines.push_back("Имя: " + name);
        lines.push_back("Адрес: " + address);
        lines.push_back("");
    }
    return lines;
}

AreaLines LiveVideoAreaLines(SessionTable<CamUser>& table) {
    // Live viewers show their ThreadId as identifier, as sound listeners do; archive and protocol
    // records show their Id.
    const auto entries = ListTable(table, [](const CamUser& r) {
        return ListedEntry{std::to_string(r.CamNumber), std::to_string(r.ThreadId)};
    });
    return TableLines(entries, "Просмотр видео не ведется", "Номер камеры: ");
}

AreaLines ArchiveVideoAreaLines(SessionTable<ArchiveUser>& table) {
    const auto entries = ListTable(table, [](const ArchiveUser& r) {
        return ListedEntry{std::to_string(r.CamNumber), std::to_string(r.Id)};
    });
    return TableLines(entries, "Просмотр записей видео не ведется", "Номер камеры: ");
}

AreaLines LiveSoundAreaLines(SessionTable<SoundUser>& table) {
    const auto entries = ListTable(table, [](const SoundUser& r) {
        return ListedEntry{std::to_string(r.MicNumber), std::to_string(r.ThreadId)};
    });
    return TableLines(entries, "Прослушивание звука не ведется", "Номер микрофона: ");
}

AreaLines ProtocolAreaLines(SessionTable<ProtocolUser>& table) {
    const auto entries = ListTable(table, [](const ProtocolUser& r) {
        return ListedEntry{std::to_string(r.System), std::to_string(r.Id)};
    });
    return TableLines(entries, "Чтение протоколов не производится", "Номер системы: ");
}

// No table is read: this area always shows the same line.
AreaLines ArchiveSoundAreaLines() {
    return {"Записи звука не прослушиваются"};
}

DiagAreaTexts BuildDiagAreas(DiagSource& source) {
    DiagAreaTexts texts;
    texts.veltor = VeltorHead(source.LinkOpen(), source.LinkPort());
    const bool listening = source.WebListening();
    // When the service is not listening, the port and thread ids are not asked of the source.
    texts.sessions = listening ? SessionsAreaLines(true, source.WebPort(), source.WebThreadIds())
                               : SessionsAreaLines(false, 0, {});
    // Each call below takes and releases its own table's lock, so at most one lock is held at a
    // time and the areas may describe slightly different moments.
    texts.connections = ConnectionsAreaLines(source.Registry());
    auto& tables = source.Tables();
    texts.liveVideo = LiveVideoAreaLines(tables.CamUsers);
    texts.archiveVideo = ArchiveVideoAreaLines(tables.ArchiveUsers);
    texts.liveSound = LiveSoundAreaLines(tables.SoundUsers);
    texts.protocol = ProtocolAreaLines(tables.ProtocolUsers);
    texts.archiveSound = ArchiveSoundAreaLines();
    return texts;
}

} // namespace pellmar
