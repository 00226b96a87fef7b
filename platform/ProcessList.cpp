// /proc enumeration and SIGKILL.
#include "platform/ProcessList.h"

#include <csignal>
#include <fstream>
#include <string_view>

namespace pellmar {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::size_t kMaxProcFileRead = 64 * 1024;

std::optional<pid_t> PidOf(const std::string& name) {
    if (name.empty() || name.size() > 9)
        return std::nullopt;
    pid_t pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes(kMaxProcFileRead, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad())
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string FileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Whether the process has ended and only waits to be reaped by its parent (a zombie) or is
// being torn down: its task name is still readable, but it runs no more. The state is the
// first field after the task name, which ends at the last ")" of the stat line.
bool HasEnded(const std::filesystem::path& dir) {
    const auto stat = ReadSmallFile(dir / "stat");
    if (!stat)
        return false;
    const auto nameEnd = stat->rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat->size())
        return false;
    const char state = (*stat)[nameEnd + 2];
    return state == 'Z' || state == 'X' || state == 'x';
}

std::optional<ProcessEntry> ReadProcess(const std::filesystem::path& dir, pid_t pid) {
    if (HasEnded(dir))
        return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(dir / "exe", ec);
    if (!ec && !exe.empty()) {
        std::string path = exe.string();
        if (path.ends_with(kDeletedSuffix))
            path.resize(path.size() - kDeletedSuffix.size());
        entry.fileName = FileNameOf(path);
        entry.exePath = std::move(path);
        return entry;
    }
    if (const auto cmdline = ReadSmallFile(dir / "cmdline"); cmdline && !cmdline->empty()) {
        std::string_view first(*cmdline);
        first = first.substr(0, first.find('\0'));
        first = first.substr(0, first.find(' '));
        if (!first.empty()) {
            entry.exePath = first;
            entry.fileName = FileNameOf(first);
            return entry;
        }
    }
    if (auto comm = ReadSmallFile(dir / "comm"); comm && !comm->empty()) {
        if (comm->back() == '\n')
            comm->pop_back();
        entry.fileName = std::move(*comm);
        return entry;
    }
    return std::nullopt; // gone meanwhile, or nothing readable
}

} // namespace

std::optional<std::vector<ProcessEntry>> ListProcesses(const std::filesystem::path& procRoot) {
    std::error_code ec;
    std::filesystem::directory_iterator it(procRoot, ec);
    if (ec)
        return std::nullopt;
    std::vector<ProcessEntry> processes;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        const auto pid = PidOf(it->path().filename().string());
        if (!pid)
            continue;
        if (auto entry = ReadProcess(it->path(), *pid))
            processes.push_back(std::move(*entry));
    }
    if (processes.empty())
        return std::nullopt;
    return processes;
}

bool TerminateProcess(pid_t pid) {
    // 0 and negative numbers would signal whole process groups or every process.
    if (pid <= 0)
        return false;
    return ::kill(pid, SIGKILL) == 0;
}

} // namespace pellmar
