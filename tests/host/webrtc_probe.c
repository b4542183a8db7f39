/* Does this system's WebKitGTK give a page working WebRTC and media capture?
 * Loads a probe page at a loopback origin in a web view with WebRTC and media streams
 * enabled, grants capture requests for that origin only, and prints what the page
 * found as one JSON line. Run under Xvfb by webrtc_probe.sh; MOCK=1 uses WebKit's
 * mock capture devices instead of real ones. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Serves both as the base address of the loaded page and as the prefix onPermission compares
   against. It has no trailing slash because that check looks at the character right after it. */
static const char* kOrigin = "http://127.0.0.1:27999";

/* The page runs its stages in order: a data channel alone, camera and microphone capture, a second
   connection carrying that stream, then display capture. Each stage catches its own error, so one
   failure still lets the later ones report. Handlers are set before the offer so that no early
   event is missed. The waits add up to at most 90 seconds (15 for the first pair, 15 for capture,
   45 for the second pair, 15 for display), under the 120 of onTimeout. The title is set last, as
   the signal to onTitle. */
static const char* kPage =
    "<!doctype html><meta charset=utf-8><video id=v autoplay muted playsinline></video><script>\n"
    "const r = {secureContext: isSecureContext, RTCPeerConnection: typeof RTCPeerConnection,\n"
    "  webkitRTCPeerConnection: typeof webkitRTCPeerConnection,\n"
    "  getUserMedia: !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia),\n"
    "  getDisplayMedia: !!(navigator.mediaDevices && navigator.mediaDevices.getDisplayMedia)};\n"
    "const within = (p, ms, what) => Promise.race([p, new Promise((_, no) => setTimeout(() => no(new Error(what + ' timed out')), ms))]);\n"
    "async function pair(stream) {\n"
    "  const a = new RTCPeerConnection({iceServers: []}), b = new RTCPeerConnection({iceServers: []});\n"
    "  a.onicecandidate = e => e.candidate && b.addIceCandidate(e.candidate);\n"
    "  b.onicecandidate = e => e.candidate && a.addIceCandidate(e.candidate);\n"
    "  const got = {};\n"
    "  const opened = new Promise(ok => { b.ondatachannel = e => { e.channel.onmessage = m => ok(m.data); }; });\n"
    "  const ch = a.createDataChannel('probe'); ch.onopen = () => ch.send('hello');\n"
    "  let track = null;\n"
    "  const remote = new Promise(ok => { b.ontrack = e => { track = e.track; ok(e.streams[0] || new MediaStream([e.track])); }; });\n"
    "  if (stream) for (const t of stream.getTracks()) a.addTrack(t, stream);\n"
    "  await a.setLocalDescription(await a.createOffer());\n"
    "  await b.setRemoteDescription(a.localDescription);\n"
    "  await b.setLocalDescription(await b.createAnswer());\n"
    "  await a.setRemoteDescription(b.localDescription);\n"
    "  got.dataChannel = await within(opened, 15000, 'data channel');\n"
    "  if (stream) {\n"
    "    const v = document.getElementById('v'); v.srcObject = await within(remote, 15000, 'remote track');\n"
    "    const t0 = performance.now();\n"
    "    while (performance.now() - t0 < 15000 && !(v.videoWidth > 0 && v.currentTime > 0.5)) await new Promise(ok => setTimeout(ok, 100));\n"
    "    got.remoteVideo = {width: v.videoWidth, height: v.videoHeight, currentTime: v.currentTime};\n"
    "  }\n"
    "  a.close(); b.close();\n"
    "  return got;\n"
    "}\n"
    "(async () => {\n"
    "  try { r.peerConnection = await pair(null); } catch (e) { r.peerConnectionError = String(e); }\n"
    "  let s = null;\n"
    "  try { s = await within(navigator.mediaDevices.getUserMedia({audio: true, video: true}), 15000, 'getUserMedia');\n"
    "    r.capture = s.getTracks().map(t => t.kind + ':' + t.label); } catch (e) { r.captureError = e.name + ': ' + e.message; }\n"
    "  if (s) { try { r.media = await pair(s); } catch (e) { r.mediaError = String(e); } s.getTracks().forEach(t => t.stop()); }\n"
    "  try { const d = await within(navigator.mediaDevices.getDisplayMedia({video: true}), 15000, 'getDisplayMedia');\n"
    "    r.display = d.getTracks().map(t => t.kind + ':' + t.label); d.getTracks().forEach(t => t.stop()); }\n"
    "  catch (e) { r.displayError = e.name + ': ' + e.message; }\n"
    "  document.title = 'PROBE ' + JSON.stringify(r);\n"
    "})();\n"
    "</script>\n";

/* Capture is granted to the probe's own origin and nobody else. */
static gboolean onPermission(WebKitWebView* view, WebKitPermissionRequest* req, gpointer data) {
  (void)data;
  const char* uri = webkit_web_view_get_uri(view);
  gboolean own = uri && strncmp(uri, kOrigin, strlen(kOrigin)) == 0 &&
                 (uri[strlen(kOrigin)] == '/' || uri[strlen(kOrigin)] == '\0');
  /* Any other kind of request, such as geolocation, is denied even to the probe's own page. */
  gboolean media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(req);
  /* Goes to stderr, apart from the JSON lines on stdout. */
  fprintf(stderr, "permission request %s from %s: %s\n", G_OBJECT_TYPE_NAME(req), uri ? uri : "?",
          own && media ? "allowed" : "denied");
  if (own && media) {
    webkit_permission_request_allow(req);
  } else {
    webkit_permission_request_deny(req);
  }
  /* TRUE marks the request as handled, so WebKit's default handler does not run after this
     decision. */
  return TRUE;
}

/* Runs on each title change, so titles without the prefix, or a null one, are ignored. Skipping
   the six characters of "PROBE " leaves the bare JSON, and quitting the loop lets main return. */
static void onTitle(GObject* view, GParamSpec* p, gpointer data) {
  (void)p;
  (void)data;
  const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (t && strncmp(t, "PROBE ", 6) == 0) {
    printf("%s\n", t + 6);
    fflush(stdout);
    gtk_main_quit();
  }
}

/* Ends a run whose page never sets its title. The exit status is still 0, so a caller tells this
   case apart by the "error" key. */
static gboolean onTimeout(gpointer data) {
  (void)data;
  printf("{\"error\":\"the probe page did not finish within 120 seconds\"}\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  /* The settings object belongs to the view, so changes to it take effect there; they are made
     before the page loads. */
  WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_webrtc(s, TRUE);
  webkit_settings_set_enable_media_stream(s, TRUE);
  /* Nobody clicks under Xvfb, and pair waits for the video's currentTime to pass 0.5. */
  webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
  /* Only the exact value "1" turns mock devices on; unset gives null and leaves them off, as does
     "true". */
  const char* mock = getenv("MOCK");
  webkit_settings_set_enable_mock_capture_devices(s, mock && strcmp(mock, "1") == 0);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
  /* The settings as read back: a build without WebRTC may still accept the setter. */
  printf("{\"webkit\":\"%u.%u.%u\",\"enableWebRTC\":%s,\"enableMediaStream\":%s,\"mockCaptureDevices\":%s}\n",
         webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(),
         webkit_settings_get_enable_webrtc(s) ? "true" : "false",
         webkit_settings_get_enable_media_stream(s) ? "true" : "false",
         webkit_settings_get_enable_mock_capture_devices(s) ? "true" : "false");
  /* Piped stdout is block buffered, so without this the line could be lost if the process is
     killed later. */
  fflush(stdout);
  /* Both handlers are connected before the load, so neither a request nor the final title can come
     too early. */
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), NULL);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show_all(win);
  /* The origin takes 22 characters, so with the slash and the terminator 24 of the 64 bytes are
     used. */
  char base[64];
  snprintf(base, sizeof base, "%s/", kOrigin);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, base);
  g_timeout_add_seconds(120, onTimeout, NULL);
  gtk_main();
  return 0;
}
