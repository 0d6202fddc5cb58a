/* Watches what the screen shows of a window from its first moment: grabs
 * the window's place on the screen again and again and tells, per grab, how
 * much of it is light (every channel above 200), as a user's eye would see a
 * white window flash.
 *   first_frames map <width> <height> <milliseconds> [<folder>]
 *     waits for a window of that size to be mapped, then watches it;
 *   first_frames window <window id> <milliseconds> [<folder>]
 *     watches a window already on the screen, from now.
 * Prints "watching" once it listens (start the program after that), then per
 * grab "<ms since the start> <light share> <mean red> <mean green> <mean blue>".
 * With a folder, keeps the first grab, the lightest and the last there as
 * first.ppm, lightest.ppm and last.ppm. Gives up after 60 s without a map. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "x_rgb.h"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static void save_ppm(const char* folder, const char* name, const unsigned char* rgb, int w, int h) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s.ppm", folder, name);
  FILE* out = fopen(path, "wb");
  if (!out) return;
  fprintf(out, "P6\n%d %d\n255\n", w, h);
  fwrite(rgb, 1, (size_t)w * h * 3, out);
  fclose(out);
}

/* The first window of that size to be mapped on the screen. */
static Window wait_for_map(Display* display, int width, int height) {
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, event.xmap.window, &attributes)) continue;
    if (attributes.width == width && attributes.height == height) return event.xmap.window;
  }
}

static int usage(void) {
  fprintf(stderr,
          "usage: first_frames map <width> <height> <milliseconds> [<folder>]\n"
          "       first_frames window <window id> <milliseconds> [<folder>]\n");
  return 2;
}

int main(int argc, char** argv) {
  int by_map = argc >= 5 && strcmp(argv[1], "map") == 0;
  int by_id = argc >= 4 && strcmp(argv[1], "window") == 0;
  if (!by_map && !by_id) return usage();
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "first_frames: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Window window = 0;
  double duration = atof(argv[by_map ? 4 : 3]);
  const char* folder = argc > (by_map ? 5 : 4) ? argv[by_map ? 5 : 4] : NULL;
  if (by_map) {
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    printf("watching\n");
    fflush(stdout);
    alarm(60);
    window = wait_for_map(display, atoi(argv[2]), atoi(argv[3]));
    alarm(0);
  } else {
    window = (Window)strtoul(argv[2], NULL, 0);
    printf("watching\n");
    fflush(stdout);
  }
  double start = now_ms();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    fprintf(stderr, "first_frames: no such window\n");
    return 1;
  }
  int w = attributes.width, h = attributes.height, x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);

  size_t size = (size_t)w * h * 3;
  unsigned char* rgb = malloc(size);
  unsigned char* lightest = malloc(size);
  double most = -1;
  int grabs = 0;
  while (now_ms() - start < duration) {
    /* The screen, not the window: what the user sees there, drawn or not. */
    XImage* image = XGetImage(display, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    double at = now_ms() - start;
    if (!image) continue;
    x_image_to_rgb(image, rgb);
    XDestroyImage(image);
    size_t light = 0;
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < size; i += 3) {
      if (rgb[i] > 200 && rgb[i + 1] > 200 && rgb[i + 2] > 200) light++;
      for (int c = 0; c < 3; c++) sum[c] += rgb[i + c];
    }
    size_t pixels = (size_t)w * h;
    double share = (double)light / (double)pixels;
    printf("%.1f %.4f %.0f %.0f %.0f\n", at, share, sum[0] / pixels, sum[1] / pixels, sum[2] / pixels);
    fflush(stdout);
    if (folder) {
      if (grabs == 0) save_ppm(folder, "first", rgb, w, h);
      if (share > most) {
        most = share;
        memcpy(lightest, rgb, size);
      }
    }
    grabs++;
  }
  if (folder && grabs > 0) {
    save_ppm(folder, "lightest", lightest, w, h);
    save_ppm(folder, "last", rgb, w, h);
  }
  free(rgb);
  free(lightest);
  XCloseDisplay(display);
  return 0;
}
