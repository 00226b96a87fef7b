// Whether a request is meant for this gateway and sent by its own pages, checked by the router
// before anything else happens.
//
// Host: a page of a foreign site whose name is re-pointed at the gateway's address (DNS
// rebinding) is, for the browser, that site's own origin, free to read every answer. So a
// request is served only when its Host line names the gateway: an IP literal (IPv4, or IPv6 in
// brackets), "localhost", the machine's own host name (also its first label), or a name of the
// `HostNames` setting (comma-separated; letter case and a final dot do not matter). Any port.
// A request without a Host line (no browser sends one) is served as before.
//
// Another site: a browser marks what a page of another site makes it send, with
// `Sec-Fetch-Site: cross-site` or `same-site`, or with an `Origin` that is not the request's
// own scheme, host and port ("null" included). Such a request may fetch static files and the
// plain start page, nothing that changes or reveals anything (the router decides what is
// which). Browsers send these marks only over HTTPS and to localhost, so over plain HTTP to
// another address an unmarked request from a foreign page cannot be told apart.
//
// Refusals are logged at most once per address and minute for each of the two kinds.
#pragma once
#include "gateway/web/AddressLogLimit.h"
#include "platform/http/Request.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

// A Host line's value taken apart: the host in lower case (an IPv6 literal without its
// brackets), and the port when one is given.
struct HostValue {
    std::string host;
    std::optional<std::uint16_t> port;
    bool ipLiteral = false;
};
// Nothing for a value that is no host[:port] ("", "a b", "[::1", "host:99999", "::1").
std::optional<HostValue> ParseHostValue(std::string_view value);

// The host names of this machine: its name and, for a dotted one, its first label.
std::vector<std::string> MachineHostNames();

class SiteCheck {
public:
    // `hostNames`: the HostNames setting; `machineNames`: the machine's own names.
    explicit SiteCheck(std::string_view hostNames = {},
                       std::vector<std::string> machineNames = MachineHostNames());

    // Whether the request's Host line names this gateway; true without a Host line.
    bool IsOwnHost(const http::Request& request) const;
    // Whether a browser marks the request as sent by a page of another site.
    static bool FromAnotherSite(const http::Request& request);

    // Whether the refusal of a foreign Host, or of a request from another site, of this
    // address is to be logged now.
    bool ShouldLogHostRefusal(const std::string& address) { return hostLog_.ShouldLog(address); }
    bool ShouldLogSiteRefusal(const std::string& address) { return siteLog_.ShouldLog(address); }

private:
    std::vector<std::string> names_; // lower case, without a final dot
    AddressLogLimit hostLog_, siteLog_;
};

} // namespace pellmar
