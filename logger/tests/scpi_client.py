"""A VISA client for appa-log's SCPI tests, as a lab script is one: PyVISA with its pure-Python backend
on TCPIP::HOST::PORT::SOCKET, LF ending both ways. Run with Debian's /usr/bin/python3.

    scpi_client.py HOST PORT "query *IDN?" "write FOO?" "values READ? (@1,2)" ...

Prints one line a command: the answer of a query, nothing for a write, the numbers of a values query
as Python writes them (repr), or "exception NAME" when PyVISA raised one (a time-out, say).
"""
import sys

import pyvisa

host, port, commands = sys.argv[1], sys.argv[2], sys.argv[3:]
manager = pyvisa.ResourceManager("@py")
instrument = manager.open_resource(
    f"TCPIP::{host}::{port}::SOCKET", read_termination="\n", write_termination="\n", timeout=5000
)
for command in commands:
    kind, _, message = command.partition(" ")
    try:
        if kind == "query":
            print(instrument.query(message))
        elif kind == "write":
            instrument.write(message)
            print()
        elif kind == "values":
            print(" ".join(repr(value) for value in instrument.query_ascii_values(message)))
        else:
            print("exception UnknownKind")
    except Exception as error:  # the test reads what failed; the next command still runs
        print("exception", type(error).__name__)
    sys.stdout.flush()
instrument.close()
manager.close()
