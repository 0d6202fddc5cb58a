/* Watches regions of an X window as a user's eye would: grabs each region
 * every few milliseconds through the shared-memory extension and writes each
 * picture that differs from the region's picture before, with the moment it
 * was first seen, until the time is up.
 *   watch_window <window id> <seconds> <interval ms> <out prefix> <x,y,w,h>...
 * Watched i goes to <out prefix>-<i>.grabs: the line "zv-grabs <w> <h>\n",
 * then per picture 8 bytes (microseconds since the start, little-endian)
 * and w * h * 3 bytes of RGB, and last 8 bytes of the end's microseconds
 * after the marker 0xFFFFFFFFFFFFFFFF. Prints the number of grabs made. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include "x_rgb.h"

typedef struct {
  int x, y, w, h;
  XImage* image;
  XShmSegmentInfo shm;
  unsigned char* last; /* RGB of the picture before; NULL until the first */
  unsigned char* rgb;
  FILE* out;
  long pictures;
} Watched;

static uint64_t now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

static void write_u64(FILE* out, uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; i++) bytes[i] = (unsigned char)(value >> (8 * i));
  fwrite(bytes, 1, 8, out);
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: watch_window <window id> <seconds> <interval ms> <out prefix> <x,y,w,h>...\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "watch_window: cannot open the display\n");
    return 1;
  }
  if (!XShmQueryExtension(display)) {
    fprintf(stderr, "watch_window: the display has no shared-memory extension\n");
    return 1;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  double seconds = atof(argv[2]);
  long interval_us = (long)(atof(argv[3]) * 1000.0);
  const char* prefix = argv[4];
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    fprintf(stderr, "watch_window: no such window\n");
    return 1;
  }

  int count = argc - 5;
  Watched* regions = calloc((size_t)count, sizeof(Watched));
  for (int i = 0; i < count; i++) {
    Watched* r = &regions[i];
    if (sscanf(argv[5 + i], "%d,%d,%d,%d", &r->x, &r->y, &r->w, &r->h) != 4 || r->w <= 0 || r->h <= 0 ||
        r->x < 0 || r->y < 0 || r->x + r->w > attributes.width || r->y + r->h > attributes.height) {
      fprintf(stderr, "watch_window: bad region %s\n", argv[5 + i]);
      return 2;
    }
    r->image = XShmCreateImage(display, attributes.visual, (unsigned)attributes.depth, ZPixmap, NULL, &r->shm,
                               (unsigned)r->w, (unsigned)r->h);
    r->shm.shmid = shmget(IPC_PRIVATE, (size_t)r->image->bytes_per_line * r->image->height, IPC_CREAT | 0600);
    r->shm.shmaddr = r->image->data = shmat(r->shm.shmid, NULL, 0);
    r->shm.readOnly = False;
    XShmAttach(display, &r->shm);
    /* Gone from the system once both sides have let go. */
    shmctl(r->shm.shmid, IPC_RMID, NULL);
    size_t size = (size_t)r->w * r->h * 3;
    r->rgb = malloc(size);
    r->last = malloc(size);
    char name[4096];
    snprintf(name, sizeof name, "%s-%d.grabs", prefix, i);
    r->out = fopen(name, "wb");
    if (!r->out) {
      perror(name);
      return 1;
    }
    fprintf(r->out, "zv-grabs %d %d\n", r->w, r->h);
  }
  XSync(display, False);

  uint64_t start = now_us();
  uint64_t end = start + (uint64_t)(seconds * 1e6);
  long grabs = 0;
  int first = 1;
  for (uint64_t t = start; t < end; t = now_us()) {
    for (int i = 0; i < count; i++) {
      Watched* r = &regions[i];
      if (!XShmGetImage(display, window, r->image, r->x, r->y, AllPlanes)) {
        fprintf(stderr, "watch_window: a grab failed\n");
        return 1;
      }
      x_image_to_rgb(r->image, r->rgb);
      size_t size = (size_t)r->w * r->h * 3;
      if (first || memcmp(r->rgb, r->last, size) != 0) {
        write_u64(r->out, now_us() - start);
        fwrite(r->rgb, 1, size, r->out);
        unsigned char* swap = r->last;
        r->last = r->rgb;
        r->rgb = swap;
        r->pictures++;
      }
    }
    first = 0;
    grabs++;
    uint64_t next = t + (uint64_t)interval_us;
    uint64_t now = now_us();
    if (next > now) {
      struct timespec pause = {(time_t)((next - now) / 1000000u), (long)((next - now) % 1000000u) * 1000};
      nanosleep(&pause, NULL);
    }
  }
  uint64_t finished = now_us() - start;
  for (int i = 0; i < count; i++) {
    Watched* r = &regions[i];
    write_u64(r->out, UINT64_MAX);
    write_u64(r->out, finished);
    fclose(r->out);
    XShmDetach(display, &r->shm);
    XDestroyImage(r->image);
    shmdt(r->shm.shmaddr);
    free(r->rgb);
    free(r->last);
  }
  free(regions);
  XCloseDisplay(display);
  printf("grabs %ld\n", grabs);
  return 0;
}
