#include "app/window/run_window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string_view>

#include "app/map3d/map3d_renderer.hpp"
#include "app/shell/bg.hpp"
#include "app/shell/end_signals.hpp"
#include "app/shell/single_instance.hpp"
#include "app/ui/capture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/memory.hpp"
#include "app/ui/modal.hpp"
#include "app/ui/repaint.hpp"
#include "app/ui/textures.hpp"
#include "app/window/app_state.hpp"
#include "app/window/draw_check.hpp"
#include "app/window/frame_shot.hpp"
#include "core/log.hpp"

namespace quillfen::window {
namespace {

constexpr std::string_view kTarget = "quillfen_app::window";

std::atomic<bool> g_input{false};
std::atomic<bool> g_show_requested{false};

void mark_input() {
  g_input.store(true);
}

void on_key(GLFWwindow*, int, int, int, int) {
  mark_input();
}
void on_char(GLFWwindow*, unsigned) {
  mark_input();
}
void on_mouse_button(GLFWwindow*, int, int, int) {
  mark_input();
}
void on_cursor(GLFWwindow*, double, double) {
  mark_input();
}
void on_scroll(GLFWwindow*, double, double) {
  mark_input();
}
void on_focus(GLFWwindow*, int) {
  mark_input();
}
void on_enter(GLFWwindow*, int) {
  mark_input();
}
void on_size(GLFWwindow*, int, int) {
  mark_input();
}
void on_refresh(GLFWwindow*) {
  mark_input();
}

void wake() {
  glfwPostEmptyEvent();
}

// A window that cannot be had ends the program: the reason goes to standard
// error, for the terminal that started it, and to the log file, for a start
// from the desktop that shows no terminal.
void report_failure(std::string_view reason) {
  std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(reason.size()), reason.data());
  log::error(kTarget, "{}", reason);
}

void set_icon(GLFWwindow* window) {
  const auto logo = widgets::kubernetes_logo();
  if (auto img = ui::rasterize_svg(logo.bytes, 64, 64, false)) {
    GLFWimage icon{img->width, img->height, img->pixels.data()};
    glfwSetWindowIcon(window, 1, &icon);
  }
}

}  // namespace

int run_window(const WindowStart& start) {
  glfwSetErrorCallback(
      [](int, const char* description) { std::fprintf(stderr, "glfw: %s\n", description); });
  if (!glfwInit()) {
    report_failure("the window system could not be started");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GL_TRUE);
  GLFWwindow* window = glfwCreateWindow(1280, 800, "Quillfen", nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    report_failure("the window could not be created (OpenGL 3.3 is needed)");
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  set_icon(window);

  // Our input callbacks go first; the toolkit's backend chains to them.
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetMouseButtonCallback(window, on_mouse_button);
  glfwSetCursorPosCallback(window, on_cursor);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetWindowFocusCallback(window, on_focus);
  glfwSetCursorEnterCallback(window, on_enter);
  glfwSetFramebufferSizeCallback(window, on_size);
  glfwSetWindowRefreshCallback(window, on_refresh);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the program keeps its own layout files
  io.LogFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  ui::set_gl_ready(true);
  graph_gpu3d::create_graph3d_pipelines();
  ui::set_wake_hook(wake);
  bg::set_repaint_hook([] { ui::request_repaint("background job finished"); });
  if (start.show_slot)
    start.show_slot->set([] {
      g_show_requested.store(true);
      glfwPostEmptyEvent();
    });

  auto app = create_app(start);
  fonts::build_atlas();

  int exit_code = 0;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  if (auto failure = draw_check::toolkit_draw_failure()) {
    report_failure("the window cannot be drawn: " + *failure);
    exit_code = 1;
    glfwSetWindowShouldClose(window, GLFW_TRUE);
  }

  // SIGTERM, SIGINT and SIGHUP end the loop as Quillfen > Exit does: the
  // waker wakes a loop waiting for events, and the loop closes the window.
  std::optional<end_signals::Waker> end_waker;
  end_waker.emplace([] { glfwPostEmptyEvent(); });

  std::optional<ui::Rgba> pending_shot;
  ui::SettleFrames settle;
  while (!glfwWindowShouldClose(window)) {
    auto plan = ui::peek_repaint_plan();
    if (settle.due() || plan.now || pending_shot) {
      glfwPollEvents();
    } else if (plan.at) {
      const double wait = std::chrono::duration<double>(*plan.at - ui::Clock::now()).count();
      glfwWaitEventsTimeout(std::max(0.0, wait));
    } else {
      glfwWaitEvents();
    }
    if (const int signal = end_signals::requested()) {
      log::info(kTarget, "Closing the window on {}", end_signals::signal_name(signal));
      glfwSetWindowShouldClose(window, GLFW_TRUE);
      continue;
    }
    if (g_show_requested.exchange(false)) {
      glfwShowWindow(window);
      glfwRestoreWindow(window);
      glfwFocusWindow(window);
      mark_input();
    }
    const bool input = g_input.exchange(false);
    plan = ui::take_repaint_plan();
    if (input) settle.input();
    if (plan.now) settle.repaint();
    if (!(settle.due() || plan.now || pending_shot)) continue;
    settle.frame_started();

    if (fonts::atlas_dirty()) {
      fonts::build_atlas();
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();

    Frame frame;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
      if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
        frame.monitor_size =
            ImVec2(static_cast<float>(mode->width), static_cast<float>(mode->height));
    frame.screenshot_event = std::move(pending_shot);
    pending_shot.reset();
    app->update(frame);
    // A quick click's release reaches the toolkit a frame after its press, so
    // the click acts in what may be the last settling frame; what it changed
    // (a new kind's rows cleared, a tab or a card opened) shows in the frames
    // after it.
    for (const bool released : ImGui::GetIO().MouseReleased)
      if (released) settle.released();
    ui::end_modal_frame();
    ImGui::Render();

    const auto bg = palette::current_palette().bg0.vec4();
    // The shot is the frame as it was laid out, drawn apart from the
    // window's surface, which may not have the window's size yet.
    if (frame.screenshot) pending_shot = frame_shot::draw_and_read(ImGui::GetDrawData(), bg);
    if (frame.screenshot || capture::draws_every_frame()) {
      int fb_w = 0, fb_h = 0;
      glfwGetFramebufferSize(window, &fb_w, &fb_h);
      glViewport(0, 0, fb_w, fb_h);
      glClearColor(bg.x, bg.y, bg.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
    }
    ui::note_frame_finished();

    if (frame.set_inner_size) {
      const int w = static_cast<int>(frame.set_inner_size->x);
      const int h = static_cast<int>(frame.set_inner_size->y);
      glfwSetWindowSize(window, w, h);
      glfwSetWindowPos(window, static_cast<int>((frame.monitor_size.x - w) / 2),
                       static_cast<int>((frame.monitor_size.y - h) / 2));
      settle.input();
    }
    if (frame.close) glfwSetWindowShouldClose(window, GLFW_TRUE);
  }

  end_waker.reset();
  if (start.show_slot) start.show_slot->clear();
  bg::set_repaint_hook(nullptr);
  ui::set_wake_hook(nullptr);
  app.reset();
  // What the views kept between frames goes while every static still lives
  // and the GL context is current: a map panel's read thread still parsing
  // when the statics' destruction began called into a destroyed parser.
  ui::memory().clear();
  ui::drop_textures();
  graph_gpu3d::drop_graph3d_pipelines();
  ui::set_gl_ready(false);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return exit_code;
}

}  // namespace quillfen::window
