#!/usr/bin/env python3
"""Sits between a client and a TCP server and keeps what the client sends.

    wire_recorder.py TARGET_PORT RECORD_FILE

Listens on 127.0.0.1, on a port the kernel chooses, prints that port on standard output, and for
each client connects to 127.0.0.1:TARGET_PORT and passes bytes both ways unchanged, appending the
client's bytes to RECORD_FILE as they come."""
import selectors
import socket
import sys


def main():
    target, record = int(sys.argv[1]), sys.argv[2]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", target))
        sel = selectors.DefaultSelector()
        sel.register(client, selectors.EVENT_READ, server)
        sel.register(server, selectors.EVENT_READ, client)
        with open(record, "ab", buffering=0) as out:
            done = False
            while not done:
                for key, _ in sel.select():
                    data = key.fileobj.recv(65536)
                    if not data:
                        done = True
                        break
                    if key.fileobj is client:
                        out.write(data)
                    key.data.sendall(data)
        client.close()
        server.close()


if __name__ == "__main__":
    main()
