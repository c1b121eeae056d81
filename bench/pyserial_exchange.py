#!/usr/bin/python3
"""The tool's "Send" exchange through pyserial, for comparison with the tool:
write the 32-byte test block 0x30..0x4F, read up to 32 bytes back with a
100 ms time-out, on a port set up as the tool sets it (250,000 baud, 8 data
bits, no parity, one stop bit, no flow control).

    pyserial_exchange.py PORT          one exchange per line on stdin; answers
                                       "<ns> <thread CPU ns> <bytes received>"
                                       per line (how serial_exchange_bench
                                       drives it)
    pyserial_exchange.py PORT COUNT    COUNT exchanges, then the mean and the
                                       fastest, e.g. against a real module
                                       whose lines are looped back
"""

import sys
import time

import serial

BLOCK = bytes(range(0x30, 0x50))


def exchange(port):
    start = time.perf_counter_ns()
    cpu_start = time.thread_time_ns()
    port.write(BLOCK)
    answer = port.read(len(BLOCK))
    return time.perf_counter_ns() - start, time.thread_time_ns() - cpu_start, len(answer)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with serial.Serial(sys.argv[1], baudrate=250000, bytesize=serial.EIGHTBITS,
                       parity=serial.PARITY_NONE, stopbits=serial.STOPBITS_ONE,
                       timeout=0.1, write_timeout=0.1, xonxoff=False,
                       rtscts=False, dsrdtr=False) as port:
        if len(sys.argv) == 3:
            times = [exchange(port)[0] for _ in range(int(sys.argv[2]))]
            print(f"{len(times)} exchanges: mean {sum(times) / len(times) / 1000:.1f} us, "
                  f"fastest {min(times) / 1000:.1f} us")
            return
        for _ in sys.stdin:
            nanoseconds, cpu_nanoseconds, received = exchange(port)
            sys.stdout.write(f"{nanoseconds} {cpu_nanoseconds} {received}\n")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
