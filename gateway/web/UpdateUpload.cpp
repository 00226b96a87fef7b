#include "gateway/web/UpdateUpload.h"

#include "gateway/wire/UpdateBundle.h"
#include "gateway/log/Protocol.h"
#include "gateway/web/HtdocsFiles.h"
#include "gateway/web/WebCommand.h"
#include "gateway/web/WholeFile.h"
#include "platform/AtomicFile.h"
#include "platform/Cp1251.h"
#include "platform/http/HttpErrors.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace pellmar {

namespace {

namespace fs = std::filesystem;

constexpr int kBadRequest = 400;
constexpr mode_t kPlainMode = 0644;
constexpr mode_t kExecutableMode = 0755;

enum class FileKind { Plain, Executable };

// Replaces the file whole with the request's body, which goes straight from the connection
// to a temporary file beside the target (an upload is never held in memory). An executable
// keeps or gets the execute bit wherever it may be read, also when an earlier file of that
// name had none.
void StoreFile(const fs::path& file, const http::Request& request, FileKind kind) {
    AtomicFileWriter writer(file, kind == FileKind::Executable ? kExecutableMode : kPlainMode);
    if (request.deferredBody)
        request.deferredBody->ReadTo([&writer](std::string_view piece) { writer.Write(piece); });
    else
        writer.Write(request.body);
    writer.Commit();
    if (kind != FileKind::Executable)
        return;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        throw FileWriteError("Cannot examine " + file.string() + ": " + std::strerror(errno));
    const mode_t mode = info.st_mode & 07777;
    const mode_t executable = mode | S_IXUSR | ((mode & (S_IRGRP | S_IROTH)) >> 2);
    if (executable != mode && ::chmod(file.c_str(), executable) != 0)
        throw FileWriteError("Cannot make " + file.string() +
                             " executable: " + std::strerror(errno));
}

void LogAction(Gateway& gateway, const http::Request& request, std::string_view action) {
    gateway.log.WriteProtocol(Protocol::kEvent, FromAddress(request) + std::string(action));
}

// The `FileName` of an upload when it is a plain file name; otherwise the answer is 400.
std::optional<std::string> UploadFileName(const RequestParams& params, http::Response& response) {
    std::string name = params.Trimmed("FileName");
    if (!IsBareFileName(name)) {
        response.status = kBadRequest;
        return std::nullopt;
    }
    return name;
}

// "Pellmar.exe~" stays only when it carries a version newer than the running gateway's.
void ReceiveGateway(const fs::path& dir, const http::Request& request) {
    const fs::path waiting = dir / kWaitingGatewayFile;
    StoreFile(waiting, request, FileKind::Executable);
    const auto received = ReadFileVersion(waiting);
    if (!received || !IsNewerVersion(*received, ReadFileVersion(dir / kGatewayFile)))
        fs::remove(waiting);
}

// The collection directory, created when missing. It must be a directory of its own: a
// symbolic link there would make the collection read and delete files elsewhere.
fs::path CollectionDir(const fs::path& dir) {
    const fs::path collect = dir / kVeltorUpdateDir;
    fs::create_directory(collect);
    if (fs::symlink_status(collect).type() != fs::file_type::directory)
        throw FileWriteError(collect.string() + " is not a directory");
    return collect;
}

// The collected files in listing order (regular, not hidden), each deleted once it is read.
std::vector<BundleFile> TakeCollectedFiles(const fs::path& collect) {
    std::vector<BundleFile> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(collect)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.' ||
            entry.symlink_status().type() != fs::file_type::regular)
            continue;
        files.push_back({ToCp1251(name), ReadWholeFile(entry.path(), LinkRule::NoFollow)});
        fs::remove(entry.path());
    }
    return files;
}

void CompleteVeltorUpdate(Gateway& gateway) {
    const fs::path collect = gateway.programDir / kVeltorUpdateDir;
    std::vector<BundleFile> files;
    std::error_code error;
    if (fs::symlink_status(collect, error).type() == fs::file_type::directory)
        files = TakeCollectedFiles(collect);
    fs::remove(collect, error); // stays when something else is left in it
    const Bytes bundle = BuildUpdateBundle(files);
    for (const BundleChunk& chunk : ChunkBundle(bundle))
        gateway.link.SendChunkPacket(chunk.command, chunk.chunkCount, chunk.bytes);
}

} // namespace

bool IsNewerVersion(const FileVersionInfo& received,
                    const std::optional<FileVersionInfo>& running) {
    const FileVersionInfo current = running.value_or(FileVersionInfo{});
    if (received.Ms() != current.Ms())
        return received.Ms() > current.Ms();
    return received.Ls() > current.Ls();
}

void RunUpdate(Gateway& gateway, const http::Request& request, const RequestParams& params,
               http::Response& response) {
    if (!AdministratorOnly(gateway, request, response))
        return;
    const std::string update = params.Raw("Update");
    // The applet cannot tell a stored update from a refused one: every error of storing it is
    // swallowed and the answer is the same header-only 200. A body that broke the limits of
    // the web service, or a client that went away, still ends the request.
    try {
        if (update == " Server") {
            LogAction(gateway, request, " поступила команда обновления сервера.");
            ReceiveGateway(gateway.programDir, request);
        } else if (update == " Client") {
            LogAction(gateway, request, " поступила команда обновления клиента.");
            StoreFile(gateway.programDir / kHtdocsDir / kAppletFile, request, FileKind::Plain);
        } else if (update == " Complete") {
            LogAction(gateway, request, " поступило уведомление о завершении обновления.");
            response.WriteHeader();
            gateway.main.EnterRestartMode();
        }
    } catch (const http::RequestError&) {
        throw;
    } catch (const http::ConnectionEnded&) {
        throw;
    } catch (const std::exception&) {
    }
}

void RunUpdateVeltor(Gateway& gateway, const http::Request& request, const RequestParams& params,
                     http::Response& response) {
    if (!AdministratorOnly(gateway, request, response))
        return;
    LogAction(gateway, request, " поступила команда обновления ПО \"Вельтор\".");
    if (!params.Has("Update")) {
        const auto name = UploadFileName(params, response);
        if (!name)
            return;
        StoreFile(CollectionDir(gateway.programDir) / *name, request, FileKind::Plain);
        return;
    }
    if (params.Raw("Update") != " Complete")
        return;
    response.WriteHeader();
    CompleteVeltorUpdate(gateway);
}

void RunSendFile(Gateway& gateway, const http::Request& request, const RequestParams& params,
                 http::Response& response) {
    if (!AdministratorOnly(gateway, request, response))
        return;
    const auto name = UploadFileName(params, response);
    if (!name)
        return;
    const fs::path& dir = gateway.programDir;
    if (*name == kUpdaterFile) {
        StoreFile(dir / *name, request, FileKind::Executable);
    } else if (*name == kAppletFile) {
        StoreFile(dir / kHtdocsDir / *name, request, FileKind::Plain);
    } else {
        const std::string waiting = *name + std::string(kWaitingSuffix);
        StoreFile(dir / waiting, request,
                  waiting == kWaitingGatewayFile ? FileKind::Executable : FileKind::Plain);
    }
}

} // namespace pellmar
