// The network serial server's protocol, client side: the same instrument bytes, the same answers
// and the same progress however the server's stream is cut (whole, byte by byte, at a cut taken
// from the input), and what the program sends reads back unchanged through a second codec.

#include "TelnetComPort.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Run {
    std::string data;
    std::string out;
    TelnetComPort::Progress progress;
};

template <typename Cut> Run Feed(const std::string& input, Cut cut) {
    TelnetComPort codec(9600);
    Run run;
    for (size_t at = 0; at < input.size();) {
        const size_t n = cut(at);
        codec.Received(input.data() + at, n, run.data);
        at += n;
    }
    run.out = codec.TakeOutgoing();
    run.progress = codec.GetProgress();
    return run;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t step = 1 + data[0] % 17;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Run whole = Feed(input, [&](size_t at) { return input.size() - at; });
    const Run bytes = Feed(input, [](size_t) { return size_t{1}; });
    const Run steps = Feed(input, [&](size_t at) { return std::min(step, input.size() - at); });
    for (const Run* other : {&bytes, &steps})
        if (other->data != whole.data || other->out != whole.out ||
            other->progress != whole.progress)
            Fail("the cut of the stream changed the result");
    if (whole.data.size() > input.size())
        Fail("more data out than came in");

    // Sent, then read back: exactly the program's bytes.
    TelnetComPort sender(9600);
    sender.TakeOutgoing();
    sender.Send(input.data(), input.size());
    const std::string wire = sender.TakeOutgoing();
    TelnetComPort reader(9600);
    std::string back;
    reader.Received(wire.data(), wire.size(), back);
    if (back != input)
        Fail("sent bytes did not read back unchanged");
    return 0;
}
