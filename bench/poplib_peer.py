#!/usr/bin/env python3
"""A peer for the retrieval benchmark: the same exchange as TKepPOP's
RetrieveAllHeaders (USER, PASS, STAT, LIST n and TOP n 0 for every n, QUIT)
with Python's poplib. Prints the seconds the exchange took, connect included.

    poplib_peer.py HOST PORT USER PASSWORD
"""

import poplib
import sys
import time


def main():
    host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    start = time.perf_counter()
    pop = poplib.POP3(host, port, timeout=30)
    pop.user(user)
    pop.pass_(password)
    count, _ = pop.stat()
    for n in range(1, count + 1):
        pop.list(n)
        pop.top(n, 0)
    pop.quit()
    print("%.6f %d" % (time.perf_counter() - start, count))


if __name__ == "__main__":
    main()
