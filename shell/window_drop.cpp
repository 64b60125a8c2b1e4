// Files dragged onto a web view reach the page with their native paths: the view's own drop
// handling (which would navigate to the file) is stopped for file drags, and the page gets the
// events "drag-enter" {paths, position}, "drag-over" {position},
// "drag-drop" {paths, position} and "drag-leave" {}. Dropped paths join the
// file-system scope. Main thread only.
#include "libs/json/writer.h"
#include "shell/window_transport_impl.h"

namespace avno::shell {
namespace {

struct DropContext {
  WindowTransport::Impl* impl;
  NativeWindow* window;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

std::string position_json(int x, int y) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

std::string paths_json(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ",";
    json::append_string(out, paths[i]);
  }
  return out + "]";
}

void send(DropContext& ctx, const char* event, const std::string& payload) {
  ctx.impl->app->emit(event, payload);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& ctx = *static_cast<DropContext*>(data);
  if (!carries_files(context)) return FALSE;
  if (ctx.window->pending_leave != 0) {
    g_source_remove(ctx.window->pending_leave);
    ctx.window->pending_leave = 0;
  }
  if (!ctx.window->drag_entered) {
    // "enter" carries the paths, so it waits for the data.
    ctx.window->drag_entered = true;
    ctx.window->drag_dropping = false;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else {
    send(ctx, "drag-over", "{\"position\":" + position_json(x, y) + "}");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean send_leave(gpointer data) {
  auto& ctx = *static_cast<DropContext*>(data);
  ctx.window->pending_leave = 0;
  ctx.window->drag_entered = false;
  send(ctx, "drag-leave", "{}");
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& ctx = *static_cast<DropContext*>(data);
  if (!carries_files(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before every drop: wait a moment to see whether a drop follows.
  if (ctx.window->pending_leave == 0) ctx.window->pending_leave = g_timeout_add(50, send_leave, &ctx);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& ctx = *static_cast<DropContext*>(data);
  if (!carries_files(context)) return FALSE;
  if (ctx.window->pending_leave != 0) {
    g_source_remove(ctx.window->pending_leave);
    ctx.window->pending_leave = 0;
  }
  ctx.window->drag_dropping = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
  auto& ctx = *static_cast<DropContext*>(data);
  if (gtk_selection_data_get_target(selection) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  const auto paths =
      raw != nullptr && length > 0
          ? paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), static_cast<size_t>(length)))
          : std::vector<std::string>{};
  const std::string payload = "{\"paths\":" + paths_json(paths) + ",\"position\":" + position_json(x, y) + "}";
  if (ctx.window->drag_dropping) {
    for (const auto& p : paths) ctx.impl->app->plugins().file_scope().add_picked(p);
    send(ctx, "drag-drop", payload);
    ctx.window->drag_entered = false;
    ctx.window->drag_dropping = false;
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    send(ctx, "drag-enter", payload);
  }
}

}  // namespace

void connect_file_drop(WindowTransport::Impl& impl, NativeWindow& window) {
  auto* ctx = new DropContext{&impl, &window};  // lives as long as the view's signal handlers
  GtkWidget* view = GTK_WIDGET(window.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), ctx);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), ctx);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), ctx);
  g_signal_connect_data(view, "drag-data-received", G_CALLBACK(on_data), ctx,
                        [](gpointer data, GClosure*) { delete static_cast<DropContext*>(data); }, GConnectFlags(0));
}

}  // namespace avno::shell
