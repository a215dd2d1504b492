// Waits until the root window's pixel at X,Y has the colour RRGGBB (each
// channel within 3) and prints the milliseconds since START_NS (a
// CLOCK_REALTIME time in nanoseconds). Polls every 5 ms; exits 1 after
// TIMEOUT_MS. Usage: pixel_wait X Y RRGGBB START_NS TIMEOUT_MS
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int near(int a, int b) { return abs(a - b) <= 3; }

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: pixel_wait X Y RRGGBB START_NS TIMEOUT_MS\n");
        return 2;
    }
    int x = atoi(argv[1]), y = atoi(argv[2]);
    unsigned long want = strtoul(argv[3], NULL, 16);
    long long start = atoll(argv[4]);
    long long deadline = now_ns() + atoll(argv[5]) * 1000000LL;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "pixel_wait: no display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    while (now_ns() < deadline) {
        XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image) {
            unsigned long p = XGetPixel(image, 0, 0);
            XDestroyImage(image);
            if (near((p >> 16) & 0xff, (want >> 16) & 0xff) && near((p >> 8) & 0xff, (want >> 8) & 0xff) &&
                near(p & 0xff, want & 0xff)) {
                printf("%.0f\n", (now_ns() - start) / 1e6);
                return 0;
            }
        }
        usleep(5000);
    }
    return 1;
}
