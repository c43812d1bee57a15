/*
 * Opens, feeds and drains a TCP connection to a network serial server, leaving the socket calls to
 * a host-specific half. Connect builds the object, lets TcpConnect fill the socket and, for RFC
 * 2217 only, creates the Telnet codec and runs Negotiate. Incoming bytes pass through the codec,
 * when there is one, into m_in and from there to the caller; outgoing bytes are gathered in m_out,
 * and Flush passes them to the socket. A missing codec is what marks a raw TCP port in the methods
 * after Connect. Failures while opening travel as Failure and become an EAPDException in Connect;
 * later ones come back as lost results.
 */
#include "NetLine.h"

#include "Exceptions.h"
#include "TelnetComPort.h"

namespace {

std::string Seconds(std::chrono::milliseconds limit) {
    // Rounds up, so that a limit under a second is not shown as 0 s: 1500 ms gives (1500 + 999) /
    // 1000 = 2, while 5000 ms stays 5.
    return std::to_string((limit.count() + 999) / 1000) + " s";
}

PortLine::Result Lost(std::string reason) {
    PortLine::Result result;
    result.lost = true;
    result.reason = std::move(reason);
    return result;
}

} // namespace

// Only LookupFailed and Other use systemText, and only TimedOut uses limit; callers may pass an
// empty text for the rest.
NetLine::RefusalText NetLine::Words(const NetPortUrl& url, std::chrono::milliseconds limit,
                                    Refusal refusal, const std::string& systemText) {
    const std::string where = url.host + ", port " + std::to_string(url.port);
    switch (refusal) {
    case Refusal::NoSuchHost:
        return {"no such host \"" + url.host + "\"",
                "Check the server's name or address, and store the right one with "
                "vantrel-setup --port URL."};
    case Refusal::LookupFailed:
        return {"the host name could not be looked up: " + systemText,
                "Check the network and the name service, then try again."};
    case Refusal::Refused:
        return {"the connection was refused",
                "Nothing listens on " + where +
                    ": check that the serial server runs and the port number."};
    case Refusal::TimedOut:
        return {"no answer within " + Seconds(limit),
                "Check that " + url.host + " is on and reachable from this computer."};
    // Leaves the switch for the return below it, which has the system's own text to go by.
    case Refusal::Other:
        break;
    }
    return {systemText, "Check that " + url.host + " is reachable from this computer."};
}

void NetLine::Refuse(const NetPortUrl& url, std::chrono::milliseconds limit, Refusal refusal,
                     const std::string& systemText) {
    // The thrown RefusalText is the type that Connect catches under its alias Failure, so a
    // refusal must be raised inside Connect's try block to reach the user as an EAPDException.
    throw Words(url, limit, refusal, systemText);
}

std::unique_ptr<NetLine> NetLine::Connect(const std::string& com, const NetPortUrl& url, int baud,
                                          std::chrono::milliseconds limit) {
    // Taken before the connection starts, so that connecting and negotiating share one limit: if
    // TcpConnect uses 1200 ms of 5000, Negotiate has about 3800 ms left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_ptr<NetLine> line(new NetLine());
    line->m_url = url;
    // Set before anything can fail and not cleared by Close, so messages can still name the port
    // afterwards.
    line->m_device = url.Text();
    try {
        line->TcpConnect(url, limit);
        if (url.kind == NetPortUrl::Kind::Rfc2217) {
            line->m_telnet = std::make_unique<TelnetComPort>(baud);
            line->Negotiate(deadline, limit);
        }
    } catch (const Failure& failure) {
        // The "\r" goes in only with a hint, so a failure without one leaves no empty second line.
        // The half-built line is destroyed as the exception leaves, which closes its socket.
        throw EAPDException("Cannot open " + com + " (" + url.Text() + "): " + failure.what +
                            (failure.hint.empty() ? "" : "\r" + failure.hint));
    }
    return line;
}

// Runs the option exchange in lock step: send what is pending, look at the codec's progress, wait
// for an answer, decode it, and start again. It returns only on Ready; the other ways out raise
// Failure. It needs a connected socket and a codec.
void NetLine::Negotiate(std::chrono::steady_clock::time_point deadline,
                        std::chrono::milliseconds limit) {
    const std::string where = m_url.host + ", port " + std::to_string(m_url.port);
    // The host is kept without its brackets, so they are put back here; otherwise the colons of a
    // numeric host would run into the one before the port.
    const std::string rawHint = "If " + where + " is a raw TCP port, store it as socket://" +
                                (m_url.bracketed ? "[" + m_url.host + "]" : m_url.host) + ":" +
                                std::to_string(m_url.port) + " with vantrel-setup --port.";
    m_out += m_telnet->TakeOutgoing();
    for (;;) {
        // Flushing comes before the progress check, so the codec's last answers are offered to the
        // socket even when the bytes just decoded completed the negotiation.
        const Result sent = Flush();
        if (sent.lost)
            throw Failure{sent.reason, ""};
        switch (m_telnet->GetProgress()) {
        case TelnetComPort::Progress::Ready:
            return;
        case TelnetComPort::Progress::Refused:
            throw Failure{"not an RFC 2217 server (it declined the COM-PORT-OPTION)", rawHint};
        case TelnetComPort::Progress::Negotiating:
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A spent deadline ends the loop even if the server keeps sending, so a peer that talks
        // without ever agreeing cannot hold the caller here.
        if (left.count() <= 0 || !WaitReadable(left))
            throw Failure{"not an RFC 2217 server (no answer to the option negotiation within " +
                              Seconds(limit) + ")",
                          rawHint};
        char buf[4096];
        const Result got = Recv(buf, sizeof buf);
        if (got.lost)
            throw Failure{got.reason + " during the option negotiation",
                          "The server may be serving another client; check it, then try again."};
        // Instrument bytes that arrive amid the negotiation land in m_in, where Buffered() shows
        // them and the first Read collects them.
        m_telnet->Received(buf, got.bytes, m_in);
        m_out += m_telnet->TakeOutgoing();
    }
}

PortLine::Result NetLine::Read(char* buffer, size_t size) {
    if (size == 0)
        return {};
    if (!IsOpen())
        return Lost("the connection is closed");
    for (;;) {
        // Bytes decoded earlier go out before the socket is touched, which keeps them in order.
        // With 10 bytes in m_in and size 4, three calls return 4, 4 and 2.
        if (!m_in.empty()) {
            const size_t n = std::min(size, m_in.size());
            m_in.copy(buffer, n);
            m_in.erase(0, n);
            Result result;
            result.bytes = n;
            return result;
        }
        const Result got = Recv(buffer, size);
        // Without a codec the bytes in the caller's buffer are already the instrument's.
        // Would-block and lost results, which carry no bytes, also pass straight through.
        if (!m_telnet || got.bytes == 0)
            return got;
        // The caller's buffer serves as scratch space for the raw Telnet bytes; the decoded ones
        // go to m_in, and the next turn of the loop copies them back over it.
        m_telnet->Received(buffer, got.bytes, m_in);
        if (m_telnet->HasOutgoing()) {
            m_out += m_telnet->TakeOutgoing();
            const Result sent = Flush();
            if (sent.lost)
                return sent;
        }
        // All that came was Telnet traffic. After a short receive, a host that reports the next
        // byte by itself can stop here; otherwise the loop receives again until it has data or the
        // socket says it would block.
        if (m_in.empty() && got.bytes < size && ShortReadEmpties()) {
            Result result;
            result.wouldBlock = true;
            return result;
        }
    }
}

PortLine::Result NetLine::Flush() {
    // A loss found while sending is remembered, so each later Flush, and through it Write, gives
    // the same reason without using the socket again.
    if (!m_lost.empty())
        return Lost(m_lost);
    while (!m_out.empty()) {
        const Result sent = Send(m_out.data(), m_out.size());
        if (sent.lost) {
            m_lost = sent.reason;
            return sent;
        }
        // The socket is full. The rest stays in m_out and the result is still empty, so the caller
        // learns of it from Unsent(), not from this return value.
        if (sent.bytes == 0)
            break;
        m_out.erase(0, sent.bytes);
    }
    return {};
}

PortLine::Result NetLine::Write(const char* data, size_t size) {
    if (size == 0)
        return {};
    if (!IsOpen())
        return Lost("the connection is closed");
    const Result flushed = Flush();
    if (flushed.lost)
        return flushed;
    // New data is refused until the old has gone, so m_out holds no more than one write's encoded
    // bytes besides the codec's own answers and break commands.
    if (!m_out.empty()) {
        Result result;
        result.wouldBlock = true;
        return result;
    }
    if (m_telnet) {
        m_telnet->Send(data, size);
        // Plain assignment loses nothing, as m_out was just found empty.
        m_out = m_telnet->TakeOutgoing();
    } else {
        m_out.assign(data, size);
    }
    const Result sent = Flush();
    if (sent.lost)
        return sent;
    Result result;
    // Reports the whole size even if the socket took only part, because m_out now holds the rest.
    // The caller must not send these bytes again, only call Flush while Unsent() is true.
    result.bytes = size;
    return result;
}

void NetLine::SetBreak(bool on) {
    // Tested before IsOpen, so a raw port raises the exception even when closed, whereas a closed
    // RFC 2217 line ignores the call.
    if (!m_telnet)
        throw EAPDException(
            "Cannot send a break on " + m_device +
            ": a raw TCP port carries bytes only\rWake the instrument with text instead: "
            "vantrel-setup --break software (or store the port as rfc2217:// if the server "
            "speaks RFC 2217).");
    if (!IsOpen())
        return;
    m_telnet->SetBreak(on);
    m_out += m_telnet->TakeOutgoing();
    Flush(); // a connection lost here is found by the next read or write
}
