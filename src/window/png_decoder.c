/* PNG decoding for the icon, from the stb_image single-file library. */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

unsigned char* receiver_decode_png(const unsigned char* data, int size, int* w, int* h) {
    int channels = 0;
    return stbi_load_from_memory(data, size, w, h, &channels, 4);
}

void receiver_free_png(unsigned char* pixels) { stbi_image_free(pixels); }
