// The development stream: while audio arrives it answers with plausible
// transcripts, translations and suggestions, so that the application can be
// tried against the test service without the real one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lorva::test_service {

class DevStream {
public:
    // Feeds one binary client message; queues the answers it causes.
    void on_client_message(const std::string& bytes);
    // The encoded server messages to send now, in order.
    std::vector<std::string> take_outgoing();

private:
    void utterance(int channel, std::uint64_t t_start, std::uint64_t t_end);

    std::vector<std::string> outgoing_;
    std::map<int, std::uint64_t> frames_;        // audio frames per channel since the last utterance
    std::map<int, std::uint64_t> first_t_ms_;    // start of the current run per channel
    std::string target_ = "en";
    bool said_ready_ = false;
    int utterances_ = 0;
};

// The summary the development service gives for an ended meeting.
std::string dev_summary(std::size_t transcript_lines, std::uint64_t duration_sec);

}  // namespace lorva::test_service
