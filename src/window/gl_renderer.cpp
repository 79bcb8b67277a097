/*
 * Takes the number before the first dot as the major version, so "2.1 Mesa" gives 2 and the
 * fixed-function renderer.
 */
#include "window/gl_renderer.h"

GlRenderer renderer_for(const char* version) {
    if (!version) return GlRenderer::opengl2;
    int major = 0;
    const char* p = version;
    if (*p < '0' || *p > '9') return GlRenderer::opengl2;
    for (; *p >= '0' && *p <= '9'; ++p) major = major * 10 + (*p - '0');
    if (*p != '.') return GlRenderer::opengl2;
    return major >= 3 ? GlRenderer::opengl3 : GlRenderer::opengl2;
}
