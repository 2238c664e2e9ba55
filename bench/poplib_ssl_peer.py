#!/usr/bin/env python3
"""A peer for the TLS retrieval benchmark: the same exchange as TKepPOP's
RetrieveAllHeaders (USER, PASS, STAT, LIST n and TOP n 0 for every n, QUIT)
with Python's poplib.POP3_SSL, checking the certificate against CAFILE.
Prints the seconds the whole exchange took and the handshake's share.

    poplib_ssl_peer.py HOST PORT USER PASSWORD CAFILE
"""

import poplib
import ssl
import sys
import time


def main():
    host, port, user, password, cafile = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    context = ssl.create_default_context(cafile=cafile)
    start = time.perf_counter()
    pop = poplib.POP3_SSL(host, port, context=context, timeout=30)
    handshake = time.perf_counter() - start
    pop.user(user)
    pop.pass_(password)
    count, _ = pop.stat()
    for n in range(1, count + 1):
        pop.list(n)
        pop.top(n, 0)
    pop.quit()
    print("%.6f %.6f %d" % (time.perf_counter() - start, handshake, count))


if __name__ == "__main__":
    main()
