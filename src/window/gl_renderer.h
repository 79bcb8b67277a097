// Which of Dear ImGui's OpenGL renderers suits a context, by its version text.
#pragma once

enum class GlRenderer {
    opengl3,  // shaders and vertex arrays: OpenGL 3.0 and later
    opengl2,  // fixed-function pipeline: needs only OpenGL 1.1 features
};

// `version` is what glGetString(GL_VERSION) gives ("4.5 (Compatibility Profile)
// Mesa 22.3.6", "2.1 Mesa", "1.1.0"); null or unreadable counts as old.
GlRenderer renderer_for(const char* version);
