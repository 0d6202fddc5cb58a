/* An X image's pixels as RGB, 8 bits a channel, row by row, whatever the
 * visual's channel masks: shared by the window grabbers of the desktop tests. */
#ifndef ZV_TESTS_DESKTOP_X_RGB_H
#define ZV_TESTS_DESKTOP_X_RGB_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stddef.h>

/* The 8-bit value of a channel of `pixel` under `mask`. */
static inline unsigned char x_channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  unsigned long value = (pixel & mask) >> __builtin_ctzl(mask);
  unsigned long top = mask >> __builtin_ctzl(mask);
  return top == 255 ? (unsigned char)value : (unsigned char)(value * 255 / top);
}

/* Fills `rgb` (width * height * 3 bytes). 32-bit pixels with the low byte
 * first (Xvfb's at depth 24 here) are read directly; XGetPixel, for any
 * other layout, is ten times slower. */
static inline void x_image_to_rgb(XImage* image, unsigned char* rgb) {
  int direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (int y = 0; y < image->height; y++) {
    const unsigned char* row = (const unsigned char*)image->data + (size_t)y * (size_t)image->bytes_per_line;
    for (int x = 0; x < image->width; x++) {
      const unsigned char* q = row + (size_t)x * 4;
      unsigned long pixel = direct ? (unsigned long)q[0] | (unsigned long)q[1] << 8 | (unsigned long)q[2] << 16 |
                                         (unsigned long)q[3] << 24
                                   : XGetPixel(image, x, y);
      unsigned char* p = rgb + ((size_t)y * (size_t)image->width + (size_t)x) * 3;
      p[0] = x_channel(pixel, image->red_mask);
      p[1] = x_channel(pixel, image->green_mask);
      p[2] = x_channel(pixel, image->blue_mask);
    }
  }
}

#endif
