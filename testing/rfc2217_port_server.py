#!/usr/bin/python3
"""pyserial's RFC 2217 port manager on 127.0.0.1, in front of a serial port of the tests' own.

    rfc2217_port_server.py --port-file FILE --log FILE [--dsr follow|off]
                           [--suspend-after N --suspend-for SECONDS]

It serves one connection, as pyserial's own rfc2217_server example does (a reader for the port's
side, a writer for the network's, a poll of the modem lines every second), and then writes its
log and ends. The port is an EPROM emulator as the far end sees it: DSR follows DTR (or stays
off), and the bytes leave it at the line rate set over the network, through a 4 KiB buffer that
holds the network back when it is full. The log has one event a line, times in nanoseconds of
the host's monotonic clock:

    dtr T 0|1, rts T 0|1        the modem-control outputs set by the client
    poll T                      the client asked for the modem state (NOTIFY-MODEMSTATE)
    byte T LEAVE VALUE          a data byte came at T and left the line at LEAVE
    suspend T, resume T         the server's FLOWCONTROL-SUSPEND and -RESUME went out
    end T clean|reset           how the client ended the connection

Exit status 2 when pyserial is not installed, so that a test can skip.
"""

import argparse
import os
import socket
import sys
import threading
import time

try:
    import serial.rfc2217 as rfc2217
except ImportError:
    sys.stderr.write("pyserial is not installed (Debian: python3-serial)\n")
    sys.exit(2)

BUFFER = 4096


def now_ns():
    return time.monotonic_ns()


class EmulatorPort:
    """What PortManager needs of a serial port, with the far end's view of the line."""

    def __init__(self, log, dsr_mode):
        self.log = log
        self.dsr_mode = dsr_mode
        self.lock = threading.Lock()
        self.baudrate = 9600
        self.bytesize = 8
        self.parity = "N"
        self.stopbits = 1
        self.xonxoff = False
        self.rtscts = False
        self.break_condition = False
        self._dtr = False
        self._rts = False
        self.busy_until = 0
        self.received = 0
        self.on_byte = None

    def _character_ns(self):
        bits = 1 + self.bytesize + (0 if self.parity == "N" else 1) + self.stopbits
        return int(bits * 1e9 / self.baudrate)

    @property
    def dtr(self):
        return self._dtr

    @dtr.setter
    def dtr(self, value):
        self._dtr = bool(value)
        self.log.append(f"dtr {now_ns()} {int(self._dtr)}")

    @property
    def rts(self):
        return self._rts

    @rts.setter
    def rts(self, value):
        self._rts = bool(value)
        self.log.append(f"rts {now_ns()} {int(self._rts)}")

    @property
    def dsr(self):
        return self._dtr if self.dsr_mode == "follow" else False

    cts = False
    ri = False
    cd = False

    def write(self, data):
        for value in data:
            with self.lock:
                arrived = now_ns()
                self.busy_until = max(self.busy_until, arrived) + self._character_ns()
                self.log.append(f"byte {arrived} {self.busy_until} {value}")
                self.received += 1
                backlog_ns = self.busy_until - arrived - BUFFER * self._character_ns()
            if self.on_byte:
                self.on_byte(self.received)
            if backlog_ns > 0:
                time.sleep(backlog_ns / 1e9)
        return len(data)

    def read(self, size=1):
        time.sleep(0.05)
        return b""

    in_waiting = 0

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        with self.lock:
            self.busy_until = 0


class LoggingPortManager(rfc2217.PortManager):
    def __init__(self, port, connection, log):
        self.log = log
        super().__init__(port, connection)

    def _telnet_process_subnegotiation(self, suboption):
        if suboption[0:1] == rfc2217.COM_PORT_OPTION and \
                suboption[1:2] == rfc2217.NOTIFY_MODEMSTATE:
            self.log.append(f"poll {now_ns()}")
        super()._telnet_process_subnegotiation(suboption)


class Connection:
    """The thread-safe write that PortManager sends its Telnet commands through."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass


def serve(sock, port, log, arguments):
    connection = Connection(sock)
    manager = LoggingPortManager(port, connection, log)
    alive = [True]

    def poller():
        while alive[0]:
            time.sleep(1)
            manager.check_modem_lines()

    def suspend_then_resume():
        manager.rfc2217_send_subnegotiation(rfc2217.SERVER_FLOWCONTROL_SUSPEND)
        log.append(f"suspend {now_ns()}")
        time.sleep(arguments.suspend_for)
        manager.rfc2217_send_subnegotiation(rfc2217.SERVER_FLOWCONTROL_RESUME)
        log.append(f"resume {now_ns()}")

    if arguments.suspend_after is not None:
        def on_byte(count):
            if count == arguments.suspend_after:
                threading.Thread(target=suspend_then_resume, daemon=True).start()
        port.on_byte = on_byte
    threading.Thread(target=poller, daemon=True).start()
    end = "clean"
    while True:
        try:
            data = sock.recv(1024)
        except ConnectionResetError:
            end = "reset"
            break
        if not data:
            break
        port.write(b"".join(manager.filter(data)))
    alive[0] = False
    log.append(f"end {now_ns()} {end}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--dsr", choices=["follow", "off"], default="follow")
    parser.add_argument("--suspend-after", type=int)
    parser.add_argument("--suspend-for", type=float, default=0.0)
    arguments = parser.parse_args()

    log = []
    port = EmulatorPort(log, arguments.dsr)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    temporary = arguments.port_file + ".new"
    with open(temporary, "w", encoding="ascii") as out:
        out.write(f"{listener.getsockname()[1]}\n")
    os.replace(temporary, arguments.port_file)
    sock, _ = listener.accept()
    listener.close()
    serve(sock, port, log, arguments)
    sock.close()
    temporary = arguments.log + ".new"
    with open(temporary, "w", encoding="ascii") as out:
        out.write("\n".join(log) + "\n")
    os.replace(temporary, arguments.log)


if __name__ == "__main__":
    main()
