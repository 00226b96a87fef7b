// veltor-sim: a stand-in for the Veltor video server on the link protocol, for the demo,
// the end-to-end tests and the load benchmarks. See SimUsage() for the options.
#include "tools/veltor-sim/SimOptions.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <csignal>
#include <iostream>
#include <pthread.h>

int main(int argc, char** argv) {
    using namespace pellmar;
    SimCommandLine commandLine;
    try {
        commandLine = ParseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "veltor-sim: " << e.what() << "\n(veltor-sim --help lists the options)\n";
        return 2;
    }
    if (commandLine.help) {
        std::cout << SimUsage();
        return 0;
    }

    // The signals that end the simulator are taken by sigwait below; every thread started
    // from here on inherits the blocked mask.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    VeltorSim sim(commandLine.options);
    try {
        sim.Start();
    } catch (const std::exception& e) {
        std::cerr << "veltor-sim: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "veltor-sim listening on " << sim.Address() << std::endl;

    int received = 0;
    sigwait(&endSignals, &received);
    std::cerr << "veltor-sim: " << (received == SIGINT ? "SIGINT" : "SIGTERM") << ", stopping"
              << std::endl;
    sim.Stop();
    return 0;
}
