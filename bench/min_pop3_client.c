/* The least a POP3 client can do for a header check, as a benchmark's
 * yardstick: USER, PASS, STAT, then LIST n and TOP n 0 for every message,
 * one command and one reply after another, then QUIT. Replies are only
 * scanned for their ends; nothing is parsed or kept.
 *
 *   min_pop3_client PORT USER PASSWORD      (connects to 127.0.0.1)
 *
 * Prints the message count and the seconds the exchange took. */

#define _GNU_SOURCE /* memmem */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static char buffer[1 << 16];
static size_t held;

static void Fail(const char* what) {
    fprintf(stderr, "min_pop3_client: %s\n", what);
    exit(1);
}

static void Send(int fd, const char* text) {
    size_t length = strlen(text);
    if (send(fd, text, length, 0) != (ssize_t)length) Fail("send");
}

/* Reads until `end` appears; what follows it is kept for the next reply. */
static void Await(int fd, const char* end) {
    size_t endLength = strlen(end);
    for (;;) {
        char* found = memmem(buffer, held, end, endLength);
        if (found != NULL) {
            size_t used = (size_t)(found - buffer) + endLength;
            memmove(buffer, buffer + used, held - used);
            held -= used;
            return;
        }
        if (held == sizeof buffer) {
            /* Keep the tail in which the end may be starting. */
            memmove(buffer, buffer + held - endLength, endLength);
            held = endLength;
        }
        ssize_t got = recv(fd, buffer + held, sizeof buffer - held, 0);
        if (got <= 0) Fail("recv");
        held += (size_t)got;
    }
}

int main(int argc, char** argv) {
    if (argc != 4) Fail("usage: min_pop3_client PORT USER PASSWORD");
    struct timespec start, stop;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) Fail("connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char command[512];
    Await(fd, "\r\n");
    snprintf(command, sizeof command, "USER %s\r\n", argv[2]);
    Send(fd, command);
    Await(fd, "\r\n");
    snprintf(command, sizeof command, "PASS %s\r\n", argv[3]);
    Send(fd, command);
    Await(fd, "\r\n");
    Send(fd, "STAT\r\n");
    /* The count is read before the reply is consumed. */
    while (memchr(buffer, '\n', held) == NULL) {
        ssize_t got = recv(fd, buffer + held, sizeof buffer - held - 1, 0);
        if (got <= 0) Fail("recv");
        held += (size_t)got;
    }
    buffer[held] = '\0';
    int count = atoi(buffer + 4);
    Await(fd, "\r\n");
    for (int n = 1; n <= count; ++n) {
        snprintf(command, sizeof command, "LIST %d\r\n", n);
        Send(fd, command);
        Await(fd, "\r\n");
        snprintf(command, sizeof command, "TOP %d 0\r\n", n);
        Send(fd, command);
        Await(fd, "\r\n.\r\n");
    }
    Send(fd, "QUIT\r\n");
    Await(fd, "\r\n");
    close(fd);
    clock_gettime(CLOCK_MONOTONIC, &stop);
    printf("%d %.6f\n", count, (double)(stop.tv_sec - start.tv_sec) + (double)(stop.tv_nsec - start.tv_nsec) / 1e9);
    return 0;
}
