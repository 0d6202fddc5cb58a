/* Writes what an X window shows to standard output as RGB, 8 bits a
 * channel, row by row: what `import -window <id> -depth 8 rgb:-` writes, in
 * a few milliseconds instead of a few hundred. Fails (status 1) when the
 * window has gone.
 *   grab_window <window id> */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

static int failed;

static int note_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  failed = 1;
  return 0;
}

/* The 8-bit value of a channel of `pixel` under `mask`. */
static unsigned char channel(unsigned long pixel, unsigned long mask) {
  int shift = 0;
  while (mask != 0 && !(mask & 1)) {
    mask >>= 1;
    shift++;
  }
  unsigned long value = (pixel >> shift) & mask;
  return mask == 255 ? (unsigned char)value : (unsigned char)(value * 255 / (mask ? mask : 1));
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
  unsigned char* out = rgb;
  /* 32-bit pixels in this machine's byte order (Xvfb's at depth 24 here)
   * are read directly; XGetPixel, for any other layout, is ten times slower. */
  const unsigned int one = 1;
  int host_lsb_first = *(const unsigned char*)&one == 1;
  int direct = image->bits_per_pixel == 32 && (image->byte_order == LSBFirst) == host_lsb_first;
  for (int y = 0; y < image->height; y++) {
    const unsigned int* row = (const unsigned int*)(image->data + (size_t)y * (size_t)image->bytes_per_line);
    for (int x = 0; x < image->width; x++) {
      unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
      *out++ = channel(pixel, image->red_mask);
      *out++ = channel(pixel, image->green_mask);
      *out++ = channel(pixel, image->blue_mask);
    }
  }
  int ok = fwrite(rgb, 1, size, stdout) == size;
  free(rgb);
  XDestroyImage(image);
  XCloseDisplay(display);
  return ok ? 0 : 1;
}
