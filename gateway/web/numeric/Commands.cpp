/*
 * Decides which paths are numeric commands and hands each one to its unit by number: the streams,
 * recorded video, the control commands and, for every other listed number, the forwarded-command
 * path with its answer wait. The short overload uses the default options, a wait of 3000 ms.
 */
#include "gateway/web/numeric/Commands.h"

#include "gateway/web/numeric/ArchiveVideo.h"
#include "gateway/web/numeric/ClientStreams.h"
#include "gateway/web/numeric/ForwardedCommands.h"
#include "gateway/web/numeric/Journal.h"
#include "gateway/web/numeric/LiveSound.h"
#include "gateway/web/numeric/LiveVideo.h"

#include <array>
#include <stdexcept>
#include <string>

namespace pellmar {

bool IsNumericCommand(std::string_view path) {
    // Paths are compared as exact text, so "3" matches while "03", "3 " or "13" do not. Numbers 13
    // to 16 are not commands.
    static constexpr std::array<std::string_view, 18> kPaths = {"1",  "2",  "3",  "4",  "5",  "6",
                                                                "7",  "8",  "9",  "10", "11", "12",
                                                                "17", "18", "19", "20", "21", "22"};
    for (auto p : kPaths)
        if (p == path)
            return true;
    return false;
}

void RunNumericCommand(Gateway& gateway, std::string_view path, const http::Connection& connection,
                       const http::Request& request, const RequestParams& params,
                       http::Response& response) {
    RunNumericCommand(gateway, path, connection, request, params, response,
                      NumericCommandOptions{});
}

void RunNumericCommand(Gateway& gateway, std::string_view path, const http::Connection& connection,
                       const http::Request& request, const RequestParams& params,
                       http::Response& response, const NumericCommandOptions& options) {
    // This check also makes the stoi below safe, since every accepted path is one or two digits;
    // for example, "22" gives command 22.
    if (!IsNumericCommand(path))
        throw std::invalid_argument("not a numeric command: " + std::string(path));
    const auto command = static_cast<std::uint16_t>(std::stoi(std::string(path)));
    const std::int32_t threadId = connection.threadId;
    const std::string& address = request.remoteAddress;
    switch (command) {
    case 3:
        RunLiveVideo(gateway, threadId, params, response);
        return; // streaming commands end only by a failed write
    case 9:
        RunArchiveVideo(gateway, threadId, params, response);
        // Recorded video also returns normally after a stop request, having written nothing.
        return;
    case 20:
        RunLiveSound(gateway, threadId, params, response);
        return; // streaming commands end only by a failed write
    case 22:
        RunJournal(gateway, threadId, params, response);
        return; // streaming commands end only by a failed write
    case 12:
        RunAnswerStream(gateway, threadId, address, params, response);
        return; // streaming commands end only by a failed write
    case 18:
        RunStateStream(gateway, threadId, address, params, response);
        return; // streaming commands end only by a failed write
    case 5:
    case 6:
    case 8:
        RunControlCommand(gateway, command, threadId, address, params, response);
        return;
    // Every remaining number of kPaths lands here with options.answerWait. Only 5, 6 and 8 go to
    // the control path, which is given no wait.
    default: // 1, 2, 4, 7, 10, 11, 17, 19, 21
        RunForwardedCommand(gateway, command, threadId, address, response, options.answerWait);
        return;
    }
}

} // namespace pellmar
