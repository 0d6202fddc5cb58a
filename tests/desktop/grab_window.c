/* Writes what an X window shows to standard output as RGB, 8 bits a
 * channel, row by row: what `import -window <id> -depth 8 rgb:-` writes, in
 * a few milliseconds instead of a few hundred. Fails (status 1) when the
 * window has gone.
 *   grab_window <window id> */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

#include "x_rgb.h"

static int failed;

static int note_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  failed = 1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: grab_window <window id>\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "grab_window: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(note_error);
  Window window = (Window)strtoul(argv[1], NULL, 0);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || failed) {
    fprintf(stderr, "grab_window: no window %s\n", argv[1]);
    return 1;
  }
  XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes,
                            ZPixmap);
  if (!image || failed) {
    fprintf(stderr, "grab_window: cannot read window %s\n", argv[1]);
    return 1;
  }
  size_t size = (size_t)image->width * (size_t)image->height * 3;
  unsigned char* rgb = malloc(size);
  if (!rgb) return 1;
  x_image_to_rgb(image, rgb);
  int ok = fwrite(rgb, 1, size, stdout) == size;
  free(rgb);
  XDestroyImage(image);
  XCloseDisplay(display);
  return ok ? 0 : 1;
}
