#include "gateway/state/DiagText.h"
#include "support/Locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "FakeDiagSource.h"

using namespace pellmar;
using pellmar::test::FakeDiagSource;
using pellmar::test::LockIsFree;

TEST(DiagText, NothingRunning) {
    FakeDiagSource source;
    source.webListening = true;
    source.webPort = 80;
    const auto texts = BuildDiagAreas(source);
    EXPECT_EQ(texts.veltor.lines, AreaLines{"Нет связи с ПО \"Вельтор\""});
    EXPECT_FALSE(texts.veltor.keepEcho);
    EXPECT_EQ(texts.sessions, (AreaLines{"Web-сервер запущен", "Используется порт 80",
                                         "Количество соединений - 0"}));
    EXPECT_EQ(texts.connections, AreaLines{"Нет пользователей"});
    EXPECT_EQ(texts.liveVideo, AreaLines{"Просмотр видео не ведется"});
    EXPECT_EQ(texts.archiveVideo, AreaLines{"Просмотр записей видео не ведется"});
    EXPECT_EQ(texts.liveSound, AreaLines{"Прослушивание звука не ведется"});
    EXPECT_EQ(texts.protocol, AreaLines{"Чтение протоколов не производится"});
    EXPECT_EQ(texts.archiveSound, AreaLines{"Записи звука не прослушиваются"});
}

TEST(DiagText, LinkUpWithClientsAndSessions) {
    FakeDiagSource source;
    source.linkOpen = true;
    source.linkPort = 1132;
    source.webListening = true;
    source.webPort = 8080;
    source.threadIds = {3, 17, 2147483647};
    source.Populate();
    const auto texts = BuildDiagAreas(source);

    EXPECT_EQ(texts.veltor.lines,
              (AreaLines{"Связь с ПО \"Вельтор\" установлена", "Порт для связи 1132"}));
    EXPECT_TRUE(texts.veltor.keepEcho);
    EXPECT_EQ(texts.sessions, (AreaLines{"Web-сервер запущен", "Используется порт 8080",
                                         "Количество соединений - 3", "1-й поток: ID = 3",
                                         "2-й поток: ID = 17", "3-й поток: ID = 2147483647"}));
    EXPECT_EQ(texts.connections,
              (AreaLines{"Подключено пользователей: 2", "", "Пользователь 1:", "Имя: administrator",
                         "Адрес: 192.168.1.20", "", "Пользователь 2:", "Имя: operator",
                         "Адрес: 10.0.0.7", ""}));
    EXPECT_EQ(texts.liveVideo, (AreaLines{"Потоков открыто: 2", "", "Поток 1:", "Номер камеры: 3",
                                          "Идентификатор потока: 5", "", "Поток 2:",
                                          "Номер камеры: 12", "Идентификатор потока: 6", ""}));
    // Recorded video and journals show their session identifiers, not the threads.
    EXPECT_EQ(texts.archiveVideo,
              (AreaLines{"Потоков открыто: 1", "", "Поток 1:", "Номер камеры: 4",
                         "Идентификатор потока: -812345", ""}));
    EXPECT_EQ(texts.liveSound, (AreaLines{"Потоков открыто: 1", "", "Поток 1:",
                                          "Номер микрофона: 2", "Идентификатор потока: 11", ""}));
    EXPECT_EQ(texts.protocol, (AreaLines{"Потоков открыто: 1", "", "Поток 1:", "Номер системы: 7",
                                         "Идентификатор потока: 4000000000", ""}));
    EXPECT_EQ(texts.archiveSound, AreaLines{"Записи звука не прослушиваются"});
}

TEST(DiagText, StoppedWebServiceShowsOneLine) {
    FakeDiagSource source;
    source.webListening = false;
    source.webPort = 80;
    source.threadIds = {4, 5}; // threads still ending do not count once it stopped
    EXPECT_EQ(BuildDiagAreas(source).sessions, AreaLines{"Web-сервер не запущен"});
    EXPECT_EQ(VeltorHead(false, 1132).lines, AreaLines{"Нет связи с ПО \"Вельтор\""});
}

// A refresh never holds two locks: while it waits for a busy table, the tables it has
// listed are free again.
TEST(DiagText, ListsOneTableAtATime) {
    FakeDiagSource source;
    source.Populate();
    std::unique_lock camLock(source.tables.CamUsers.Lock());
    auto refresh = std::async(std::launch::async, [&] { return BuildDiagAreas(source); });
    for (int i = 0; i < 1000 && !source.tablesAsked; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(source.tablesAsked);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(refresh.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        std::unique_lock registryLock(source.registry.Lock(), std::try_to_lock);
        EXPECT_TRUE(registryLock.owns_lock()) << "the registry is still locked";
    }
    camLock.unlock();
    const auto texts = refresh.get();
    EXPECT_EQ(texts.liveVideo.front(), "Потоков открыто: 2");
    for (auto* lock : {&source.registry.Lock(), &source.tables.CamUsers.Lock(),
                       &source.tables.ArchiveUsers.Lock(), &source.tables.SoundUsers.Lock(),
                       &source.tables.ProtocolUsers.Lock()}) {
        if (!LockIsFree(*lock))
            ADD_FAILURE() << lock->Name() << " is still held";
    }
}
