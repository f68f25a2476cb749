/* Test-only stand-in for WebView2Loader.dll, built from the SDK's own header (its C interface).
 *
 * It makes environment, controller and web view objects that do no rendering, writes one JSON
 * line for each thing Quillbox asks of them to the file named by QUILLBOX_STANDIN_LOG, serves the
 * navigated page through Quillbox's own resource handler (and logs the answer), and lets a test
 * hand page messages in: every 100 ms it looks in the folder QUILLBOX_STANDIN_INBOX for files
 *   <controller>-<n>.msg  first line the sending page's address, the rest the message text
 *   <controller>-<n>.crash  the page's process ends
 * where <controller> counts the controllers made, from 0. Never shipped. */
#define COBJMACROS
#include <windows.h>

#include <shlwapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <WebView2.h>

#define MAX_VIEWS 8
#define STUB_SLOTS 160

/* ---- the log ---- */

static FILE* log_file;

static void log_open(void) {
    if (log_file) return;
    const char* path = getenv("QUILLBOX_STANDIN_LOG");
    if (path && *path) log_file = fopen(path, "ab");
    /* One write per line: the test reads the file while it grows. */
    if (log_file) setvbuf(log_file, NULL, _IOFBF, 1 << 16);
}

static void json_string(FILE* out, const char* text) {
    fputc('"', out);
    for (const unsigned char* p = (const unsigned char*)text; p && *p; ++p) {
        if (*p == '"' || *p == '\\') fprintf(out, "\\%c", *p);
        else if (*p == '\n') fputs("\\n", out);
        else if (*p == '\r') fputs("\\r", out);
        else if (*p == '\t') fputs("\\t", out);
        else if (*p < 0x20) fprintf(out, "\\u%04x", *p);
        else fputc(*p, out);
    }
    fputc('"', out);
}

static char* utf8(const wchar_t* text) {
    if (!text) text = L"";
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* out = malloc((size_t)(size > 0 ? size : 1));
    if (size <= 0) { out[0] = 0; return out; }
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL);
    return out;
}

static wchar_t* wide(const char* text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t* out = malloc(sizeof(wchar_t) * (size_t)(size > 0 ? size : 1));
    if (size <= 0) { out[0] = 0; return out; }
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out, size);
    return out;
}

static wchar_t* co_copy(const wchar_t* text) {
    size_t length = wcslen(text);
    wchar_t* out = CoTaskMemAlloc((length + 1) * sizeof(wchar_t));
    memcpy(out, text, (length + 1) * sizeof(wchar_t));
    return out;
}

/* {"event":EVENT,"view":VIEW,KEY:TEXT} with an optional number; VIEW -1 leaves it out. */
static void log_event(const char* event, int view, const char* key, const char* text, const char* number_key,
                      long long number) {
    log_open();
    if (!log_file) return;
    fputs("{\"event\":", log_file);
    json_string(log_file, event);
    if (view >= 0) fprintf(log_file, ",\"view\":%d", view);
    if (key) {
        fprintf(log_file, ",\"%s\":", key);
        json_string(log_file, text);
    }
    if (number_key) fprintf(log_file, ",\"%s\":%lld", number_key, number);
    fputs("}\n", log_file);
    fflush(log_file);
}

/* ---- objects with every method a stub, then the ones Quillbox uses ---- */

static HRESULT STDMETHODCALLTYPE not_implemented(void* self) {
    (void)self;
    return E_NOTIMPL;
}

static void fill_stubs(void* table, size_t bytes) {
    void** slots = table;
    for (size_t i = 0; i < bytes / sizeof(void*); ++i) slots[i] = (void*)not_implemented;
}

typedef struct Object {
    const void* vtable;
    LONG references;
    int view;
} Object;

static ULONG STDMETHODCALLTYPE add_ref(Object* self) { return (ULONG)InterlockedIncrement(&self->references); }
static ULONG STDMETHODCALLTYPE release(Object* self) {
    /* Objects live as long as the process: a test run is short. */
    return (ULONG)InterlockedDecrement(&self->references);
}

static HRESULT answer(Object* self, void** out) {
    *out = self;
    add_ref(self);
    return S_OK;
}

/* ---- the views ---- */

typedef struct View {
    Object controller;
    Object web_view;
    Object settings;
    HWND parent;
    ICoreWebView2WebMessageReceivedEventHandler* message_handler;
    ICoreWebView2WebResourceRequestedEventHandler* resource_handler;
    ICoreWebView2ProcessFailedEventHandler* failure_handler;
} View;

static View views[MAX_VIEWS];
static int view_count;
static Object environment;
static HWND inbox_window;

static int index_of(Object* part, size_t offset) {
    return (int)(((View*)((char*)part - offset)) - views);
}
#define VIEW_OF_CONTROLLER(self) index_of((Object*)(self), offsetof(View, controller))
#define VIEW_OF_WEB_VIEW(self) index_of((Object*)(self), offsetof(View, web_view))
#define VIEW_OF_SETTINGS(self) index_of((Object*)(self), offsetof(View, settings))

/* Settings: each one Quillbox sets is logged by name. */
static ICoreWebView2Settings9Vtbl settings_table;

static HRESULT STDMETHODCALLTYPE settings_query(ICoreWebView2Settings9* self, REFIID iid, void** out) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ICoreWebView2Settings) ||
        IsEqualIID(iid, &IID_ICoreWebView2Settings2) || IsEqualIID(iid, &IID_ICoreWebView2Settings3) ||
        IsEqualIID(iid, &IID_ICoreWebView2Settings4) || IsEqualIID(iid, &IID_ICoreWebView2Settings5) ||
        IsEqualIID(iid, &IID_ICoreWebView2Settings6)) {
        return answer((Object*)self, out);
    }
    *out = NULL;
    return E_NOINTERFACE;
}

#define SETTING(name)                                                                         \
    static HRESULT STDMETHODCALLTYPE put_##name(ICoreWebView2Settings9* self, BOOL value) {   \
        log_event("setting", VIEW_OF_SETTINGS(self), "name", #name, "value", value ? 1 : 0); \
        return S_OK;                                                                          \
    }
SETTING(IsScriptEnabled)
SETTING(IsWebMessageEnabled)
SETTING(AreDefaultScriptDialogsEnabled)
SETTING(IsStatusBarEnabled)
SETTING(AreDevToolsEnabled)
SETTING(AreDefaultContextMenusEnabled)
SETTING(AreHostObjectsAllowed)
SETTING(IsZoomControlEnabled)
SETTING(IsBuiltInErrorPageEnabled)
SETTING(AreBrowserAcceleratorKeysEnabled)
SETTING(IsPasswordAutosaveEnabled)
SETTING(IsGeneralAutofillEnabled)
SETTING(IsPinchZoomEnabled)
SETTING(IsSwipeNavigationEnabled)

/* Web resource requests, their arguments and the answer Quillbox builds. */
typedef struct Request {
    Object object;
    wchar_t* uri;
} Request;

typedef struct Response {
    Object object;
    int status;
    char* headers;
    IStream* body;
} Response;

typedef struct RequestArgs {
    Object object;
    Request* request;
    Response* response;
} RequestArgs;

static ICoreWebView2WebResourceRequestVtbl request_table;
static ICoreWebView2WebResourceResponseVtbl response_table;
static ICoreWebView2WebResourceRequestedEventArgsVtbl request_args_table;

static HRESULT STDMETHODCALLTYPE plain_query(Object* self, REFIID iid, void** out) {
    (void)iid;
    return answer(self, out);
}
static HRESULT STDMETHODCALLTYPE request_get_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
    *uri = co_copy(((Request*)self)->uri);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE request_args_get_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                         ICoreWebView2WebResourceRequest** request) {
    return answer(&((RequestArgs*)self)->request->object, (void**)request);
}
static HRESULT STDMETHODCALLTYPE request_args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                          ICoreWebView2WebResourceResponse* response) {
    ((RequestArgs*)self)->response = (Response*)response;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE request_args_get_context(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    (void)self;
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
}

/* Asks Quillbox for the page, as the engine would, and logs what it answered. */
static void request_page(int view, const wchar_t* uri) {
    ICoreWebView2WebResourceRequestedEventHandler* handler = views[view].resource_handler;
    char* address = utf8(uri);
    if (!handler) {
        log_event("unserved", view, "uri", address, NULL, 0);
        free(address);
        return;
    }
    Request* request = calloc(1, sizeof *request);
    request->object.vtable = &request_table;
    request->object.references = 1;
    request->uri = _wcsdup(uri);
    RequestArgs* args = calloc(1, sizeof *args);
    args->object.vtable = &request_args_table;
    args->object.references = 1;
    args->request = request;
    handler->lpVtbl->Invoke(handler, (ICoreWebView2*)&views[view].web_view,
                            (ICoreWebView2WebResourceRequestedEventArgs*)args);
    if (!args->response) {
        log_event("served", view, "uri", address, "status", 0);
    } else {
        STATSTG stat;
        memset(&stat, 0, sizeof stat);
        if (args->response->body) IStream_Stat(args->response->body, &stat, STATFLAG_NONAME);
        log_open();
        if (log_file) {
            fprintf(log_file, "{\"event\":\"served\",\"view\":%d,\"uri\":", view);
            json_string(log_file, address);
            fprintf(log_file, ",\"status\":%d,\"headers\":", args->response->status);
            json_string(log_file, args->response->headers);
            fprintf(log_file, ",\"bytes\":%llu}\n", (unsigned long long)stat.cbSize.QuadPart);
            fflush(log_file);
        }
    }
    free(address);
}

/* The web view. */
static ICoreWebView2Vtbl web_view_table;

static HRESULT STDMETHODCALLTYPE web_view_query(ICoreWebView2* self, REFIID iid, void** out) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ICoreWebView2)) return answer((Object*)self, out);
    *out = NULL;
    return E_NOINTERFACE;
}
static HRESULT STDMETHODCALLTYPE web_view_get_settings(ICoreWebView2* self, ICoreWebView2Settings** settings) {
    return answer(&views[VIEW_OF_WEB_VIEW(self)].settings, (void**)settings);
}
static HRESULT STDMETHODCALLTYPE web_view_navigate(ICoreWebView2* self, LPCWSTR uri) {
    int view = VIEW_OF_WEB_VIEW(self);
    char* address = utf8(uri);
    log_event("navigate", view, "uri", address, NULL, 0);
    free(address);
    request_page(view, uri);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_reload(ICoreWebView2* self) {
    log_event("reload", VIEW_OF_WEB_VIEW(self), NULL, NULL, NULL, 0);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_add_filter(ICoreWebView2* self, LPCWSTR uri,
                                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    char* filter = utf8(uri);
    log_event("filter", VIEW_OF_WEB_VIEW(self), "uri", filter, "context", context);
    free(filter);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_add_resource_requested(ICoreWebView2* self,
                                                                 ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                                 EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    views[VIEW_OF_WEB_VIEW(self)].resource_handler = handler;
    token->value = 1;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_add_message_received(ICoreWebView2* self,
                                                               ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                               EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    views[VIEW_OF_WEB_VIEW(self)].message_handler = handler;
    log_event("listening", VIEW_OF_WEB_VIEW(self), "to", "WebMessageReceived", NULL, 0);
    token->value = 2;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_add_process_failed(ICoreWebView2* self,
                                                             ICoreWebView2ProcessFailedEventHandler* handler,
                                                             EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    views[VIEW_OF_WEB_VIEW(self)].failure_handler = handler;
    token->value = 3;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_add_any(ICoreWebView2* self, IUnknown* handler,
                                                  EventRegistrationToken* token) {
    (void)self;
    (void)handler;
    token->value = 4;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_post_string(ICoreWebView2* self, LPCWSTR text) {
    char* message = utf8(text);
    log_event("post", VIEW_OF_WEB_VIEW(self), "text", message, NULL, 0);
    free(message);
    return S_OK;
}

/* The controller. */
static ICoreWebView2Controller4Vtbl controller_table;

static HRESULT STDMETHODCALLTYPE controller_query(ICoreWebView2Controller4* self, REFIID iid, void** out) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ICoreWebView2Controller) ||
        IsEqualIID(iid, &IID_ICoreWebView2Controller2) || IsEqualIID(iid, &IID_ICoreWebView2Controller3) ||
        IsEqualIID(iid, &IID_ICoreWebView2Controller4)) {
        return answer((Object*)self, out);
    }
    *out = NULL;
    return E_NOINTERFACE;
}
static HRESULT STDMETHODCALLTYPE controller_get_web_view(ICoreWebView2Controller4* self, ICoreWebView2** web_view) {
    return answer(&views[VIEW_OF_CONTROLLER(self)].web_view, (void**)web_view);
}
static HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller4* self, RECT bounds) {
    log_open();
    if (log_file) {
        fprintf(log_file, "{\"event\":\"bounds\",\"view\":%d,\"width\":%ld,\"height\":%ld}\n", VIEW_OF_CONTROLLER(self),
                bounds.right - bounds.left, bounds.bottom - bounds.top);
        fflush(log_file);
    }
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_visible(ICoreWebView2Controller4* self, BOOL visible) {
    log_event("visible", VIEW_OF_CONTROLLER(self), NULL, NULL, "value", visible ? 1 : 0);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller4* self,
                                                       COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    log_event("focus", VIEW_OF_CONTROLLER(self), NULL, NULL, "reason", reason);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_notify_moved(ICoreWebView2Controller4* self) {
    (void)self;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller4* self) {
    log_event("close", VIEW_OF_CONTROLLER(self), NULL, NULL, NULL, 0);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_external_drop(ICoreWebView2Controller4* self, BOOL allow) {
    log_event("setting", VIEW_OF_CONTROLLER(self), "name", "AllowExternalDrop", "value", allow ? 1 : 0);
    return S_OK;
}

/* Page messages handed in by the test. */
typedef struct MessageArgs {
    Object object;
    wchar_t* source;
    wchar_t* text;
} MessageArgs;
static ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_table;

static HRESULT STDMETHODCALLTYPE message_get_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) {
    *source = co_copy(((MessageArgs*)self)->source);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE message_get_string(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* text) {
    *text = co_copy(((MessageArgs*)self)->text);
    return S_OK;
}

typedef struct FailureArgs {
    Object object;
} FailureArgs;
static ICoreWebView2ProcessFailedEventArgsVtbl failure_args_table;
static HRESULT STDMETHODCALLTYPE failure_get_kind(ICoreWebView2ProcessFailedEventArgs* self,
                                                  COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    (void)self;
    *kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    return S_OK;
}

static char* read_whole(const wchar_t* path) {
    FILE* file = _wfopen(path, L"rb");
    if (!file) return NULL;
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* bytes = malloc((size_t)size + 1);
    size_t got = fread(bytes, 1, (size_t)size, file);
    bytes[got] = 0;
    fclose(file);
    return bytes;
}

static void deliver(const wchar_t* folder, const wchar_t* name) {
    int view = _wtoi(name);
    if (view < 0 || view >= view_count) return;
    wchar_t path[MAX_PATH * 2];
    _snwprintf(path, MAX_PATH * 2, L"%ls\\%ls", folder, name);
    char* bytes = read_whole(path);
    DeleteFileW(path);
    if (!bytes) return;
    const wchar_t* dot = wcsrchr(name, L'.');
    if (dot && wcscmp(dot, L".crash") == 0) {
        ICoreWebView2ProcessFailedEventHandler* handler = views[view].failure_handler;
        FailureArgs* args = calloc(1, sizeof *args);
        args->object.vtable = &failure_args_table;
        args->object.references = 1;
        log_event("crashed", view, NULL, NULL, NULL, 0);
        if (handler) handler->lpVtbl->Invoke(handler, (ICoreWebView2*)&views[view].web_view,
                                             (ICoreWebView2ProcessFailedEventArgs*)args);
        free(bytes);
        return;
    }
    char* newline = strchr(bytes, '\n');
    if (!newline) {
        free(bytes);
        return;
    }
    *newline = 0;
    MessageArgs* args = calloc(1, sizeof *args);
    args->object.vtable = &message_args_table;
    args->object.references = 1;
    args->source = wide(bytes);
    args->text = wide(newline + 1);
    log_event("delivered", view, "text", newline + 1, NULL, 0);
    ICoreWebView2WebMessageReceivedEventHandler* handler = views[view].message_handler;
    if (handler) handler->lpVtbl->Invoke(handler, (ICoreWebView2*)&views[view].web_view,
                                         (ICoreWebView2WebMessageReceivedEventArgs*)args);
    free(bytes);
}

static void check_inbox(void) {
    const char* folder_text = getenv("QUILLBOX_STANDIN_INBOX");
    if (!folder_text || !*folder_text) return;
    wchar_t* folder = wide(folder_text);
    wchar_t pattern[MAX_PATH * 2];
    _snwprintf(pattern, MAX_PATH * 2, L"%ls\\*.*", folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        /* One file a tick, oldest name first is enough for the tests' pace. */
        wchar_t first[MAX_PATH] = L"";
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (first[0] == 0 || wcscmp(found.cFileName, first) < 0) wcscpy(first, found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        if (first[0]) deliver(folder, first);
    }
    free(folder);
}

/* ---- the environment ---- */

typedef struct PendingController {
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler;
    int view;
} PendingController;

#define MADE_CONTROLLER (WM_APP + 40)
#define MADE_ENVIRONMENT (WM_APP + 41)

static LRESULT CALLBACK inbox_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER) {
        check_inbox();
        return 0;
    }
    if (message == MADE_CONTROLLER) {
        PendingController* pending = (PendingController*)lparam;
        log_event("controller_ready", pending->view, NULL, NULL, NULL, 0);
        pending->handler->lpVtbl->Invoke(pending->handler, S_OK,
                                         (ICoreWebView2Controller*)&views[pending->view].controller);
        pending->handler->lpVtbl->Release(pending->handler);
        free(pending);
        return 0;
    }
    if (message == MADE_ENVIRONMENT) {
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler =
            (ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)lparam;
        handler->lpVtbl->Invoke(handler, S_OK, (ICoreWebView2Environment*)&environment);
        handler->lpVtbl->Release(handler);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

static ICoreWebView2EnvironmentVtbl environment_table;

static HRESULT STDMETHODCALLTYPE environment_query(ICoreWebView2Environment* self, REFIID iid, void** out) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ICoreWebView2Environment)) {
        return answer((Object*)self, out);
    }
    *out = NULL;
    return E_NOINTERFACE;
}

static HRESULT STDMETHODCALLTYPE environment_create_controller(
    ICoreWebView2Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    (void)self;
    if (view_count == MAX_VIEWS) return E_OUTOFMEMORY;
    int view = view_count++;
    View* made = &views[view];
    made->controller.vtable = &controller_table;
    made->web_view.vtable = &web_view_table;
    made->settings.vtable = &settings_table;
    made->controller.references = made->web_view.references = made->settings.references = 1;
    made->parent = parent;
    wchar_t title[256] = L"";
    GetWindowTextW(parent, title, 256);
    char* text = utf8(title);
    log_event("controller", view, "parent_title", text, NULL, 0);
    free(text);
    /* The engine answers later, from the thread's message loop. */
    PendingController* pending = malloc(sizeof *pending);
    pending->handler = handler;
    pending->view = view;
    handler->lpVtbl->AddRef(handler);
    PostMessageW(inbox_window, MADE_CONTROLLER, 0, (LPARAM)pending);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE environment_create_response(ICoreWebView2Environment* self, IStream* content,
                                                             int status, LPCWSTR reason, LPCWSTR headers,
                                                             ICoreWebView2WebResourceResponse** response) {
    (void)self;
    (void)reason;
    Response* made = calloc(1, sizeof *made);
    made->object.vtable = &response_table;
    made->object.references = 1;
    made->status = status;
    made->headers = utf8(headers);
    made->body = content;
    if (content) IStream_AddRef(content);
    *response = (ICoreWebView2WebResourceResponse*)made;
    return S_OK;
}

static void build_tables(void) {
    fill_stubs(&settings_table, sizeof settings_table);
    settings_table.QueryInterface = settings_query;
    settings_table.AddRef = (void*)add_ref;
    settings_table.Release = (void*)release;
    settings_table.put_IsScriptEnabled = put_IsScriptEnabled;
    settings_table.put_IsWebMessageEnabled = put_IsWebMessageEnabled;
    settings_table.put_AreDefaultScriptDialogsEnabled = put_AreDefaultScriptDialogsEnabled;
    settings_table.put_IsStatusBarEnabled = put_IsStatusBarEnabled;
    settings_table.put_AreDevToolsEnabled = put_AreDevToolsEnabled;
    settings_table.put_AreDefaultContextMenusEnabled = put_AreDefaultContextMenusEnabled;
    settings_table.put_AreHostObjectsAllowed = put_AreHostObjectsAllowed;
    settings_table.put_IsZoomControlEnabled = put_IsZoomControlEnabled;
    settings_table.put_IsBuiltInErrorPageEnabled = put_IsBuiltInErrorPageEnabled;
    settings_table.put_AreBrowserAcceleratorKeysEnabled = put_AreBrowserAcceleratorKeysEnabled;
    settings_table.put_IsPasswordAutosaveEnabled = put_IsPasswordAutosaveEnabled;
    settings_table.put_IsGeneralAutofillEnabled = put_IsGeneralAutofillEnabled;
    settings_table.put_IsPinchZoomEnabled = put_IsPinchZoomEnabled;
    settings_table.put_IsSwipeNavigationEnabled = put_IsSwipeNavigationEnabled;

    fill_stubs(&request_table, sizeof request_table);
    request_table.QueryInterface = (void*)plain_query;
    request_table.AddRef = (void*)add_ref;
    request_table.Release = (void*)release;
    request_table.get_Uri = request_get_uri;
    fill_stubs(&response_table, sizeof response_table);
    response_table.QueryInterface = (void*)plain_query;
    response_table.AddRef = (void*)add_ref;
    response_table.Release = (void*)release;
    fill_stubs(&request_args_table, sizeof request_args_table);
    request_args_table.QueryInterface = (void*)plain_query;
    request_args_table.AddRef = (void*)add_ref;
    request_args_table.Release = (void*)release;
    request_args_table.get_Request = request_args_get_request;
    request_args_table.put_Response = request_args_put_response;
    request_args_table.get_ResourceContext = request_args_get_context;

    fill_stubs(&message_args_table, sizeof message_args_table);
    message_args_table.QueryInterface = (void*)plain_query;
    message_args_table.AddRef = (void*)add_ref;
    message_args_table.Release = (void*)release;
    message_args_table.get_Source = message_get_source;
    message_args_table.TryGetWebMessageAsString = message_get_string;
    fill_stubs(&failure_args_table, sizeof failure_args_table);
    failure_args_table.QueryInterface = (void*)plain_query;
    failure_args_table.AddRef = (void*)add_ref;
    failure_args_table.Release = (void*)release;
    failure_args_table.get_ProcessFailedKind = failure_get_kind;

    fill_stubs(&web_view_table, sizeof web_view_table);
    web_view_table.QueryInterface = web_view_query;
    web_view_table.AddRef = (void*)add_ref;
    web_view_table.Release = (void*)release;
    web_view_table.get_Settings = web_view_get_settings;
    web_view_table.Navigate = web_view_navigate;
    web_view_table.Reload = web_view_reload;
    web_view_table.AddWebResourceRequestedFilter = web_view_add_filter;
    web_view_table.add_WebResourceRequested = web_view_add_resource_requested;
    web_view_table.add_WebMessageReceived = web_view_add_message_received;
    web_view_table.add_ProcessFailed = web_view_add_process_failed;
    web_view_table.add_NavigationStarting = (void*)web_view_add_any;
    web_view_table.add_NewWindowRequested = (void*)web_view_add_any;
    web_view_table.add_ContentLoading = (void*)web_view_add_any;
    web_view_table.PostWebMessageAsString = web_view_post_string;

    fill_stubs(&controller_table, sizeof controller_table);
    controller_table.QueryInterface = controller_query;
    controller_table.AddRef = (void*)add_ref;
    controller_table.Release = (void*)release;
    controller_table.get_CoreWebView2 = controller_get_web_view;
    controller_table.put_Bounds = controller_put_bounds;
    controller_table.put_IsVisible = controller_put_visible;
    controller_table.MoveFocus = controller_move_focus;
    controller_table.NotifyParentWindowPositionChanged = controller_notify_moved;
    controller_table.Close = controller_close;
    controller_table.put_AllowExternalDrop = controller_put_external_drop;

    fill_stubs(&environment_table, sizeof environment_table);
    environment_table.QueryInterface = environment_query;
    environment_table.AddRef = (void*)add_ref;
    environment_table.Release = (void*)release;
    environment_table.CreateCoreWebView2Controller = environment_create_controller;
    environment_table.CreateWebResourceResponse = environment_create_response;
}

static void log_schemes(ICoreWebView2EnvironmentOptions* options) {
    if (!options) return;
    ICoreWebView2EnvironmentOptions4* fourth = NULL;
    if (FAILED(options->lpVtbl->QueryInterface(options, &IID_ICoreWebView2EnvironmentOptions4, (void**)&fourth)) ||
        !fourth) {
        return;
    }
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** schemes = NULL;
    if (SUCCEEDED(fourth->lpVtbl->GetCustomSchemeRegistrations(fourth, &count, &schemes))) {
        for (UINT32 i = 0; i < count; ++i) {
            LPWSTR name = NULL;
            BOOL secure = FALSE;
            BOOL authority = FALSE;
            schemes[i]->lpVtbl->get_SchemeName(schemes[i], &name);
            schemes[i]->lpVtbl->get_TreatAsSecure(schemes[i], &secure);
            schemes[i]->lpVtbl->get_HasAuthorityComponent(schemes[i], &authority);
            char* text = utf8(name);
            log_event("scheme", -1, "name", text, "secure_and_authority", (secure ? 2 : 0) + (authority ? 1 : 0));
            free(text);
            CoTaskMemFree(name);
            schemes[i]->lpVtbl->Release(schemes[i]);
        }
        CoTaskMemFree(schemes);
    }
    fourth->lpVtbl->Release(fourth);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    (void)browser_folder;
    build_tables();
    environment.vtable = &environment_table;
    environment.references = 1;
    char* folder = utf8(user_data);
    log_event("environment", -1, "user_data", folder, NULL, 0);
    free(folder);
    log_schemes(options);

    WNDCLASSW window_class;
    memset(&window_class, 0, sizeof window_class);
    window_class.lpfnWndProc = inbox_procedure;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"QuillboxStandInInbox";
    RegisterClassW(&window_class);
    inbox_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                   window_class.hInstance, NULL);
    SetTimer(inbox_window, 1, 100, NULL);
    handler->lpVtbl->AddRef(handler);
    PostMessageW(inbox_window, MADE_ENVIRONMENT, 0, (LPARAM)handler);
    return S_OK;
}
