/* Test-only stand-in for WebView2Loader.dll, built from the SDK's own header (its C interface).
 *
 * It makes environment, controller and web view objects that do no rendering, writes one JSON
 * line for each thing Quillbox asks of them to the file named by QUILLBOX_STANDIN_LOG, serves the
 * navigated page through Quillbox's own resource handler (and logs the answer), and lets a test
 * hand page messages in: every 100 ms it looks in the folder QUILLBOX_STANDIN_INBOX for files
 *   <controller>-<n>.msg    first line the sending page's address, the rest the message text
 *   <controller>-<n>.crash  a process ends; the text names its kind (browser, render,
 *                           unresponsive, frame, utility, gpu), render when empty
 *   <controller>-<n>.menu   the user asks for the page's context menu
 *   <controller>-<n>.nav    the page starts a navigation: "user ADDRESS" (a clicked link),
 *                           "script ADDRESS" (its own location change), "window ADDRESS" (a new window)
 * where <controller> counts the controllers made, from 0.
 *
 * It keeps the rules the real runtime documents, so that Quillbox cannot pass by asking for what
 * the runtime would refuse: a request to a registered scheme that carries an Origin header (the
 * page's module script and style sheet do) is refused unless that origin is in the scheme's
 * AllowedOrigins; custom schemes exist only from runtime 110 (EnvironmentOptions4) and
 * ICoreWebView2Settings9 only from 123; after the browser process exits, its web views are closed
 * for good and its environment makes no more controllers.
 *
 * Each web view is a child window of the window it was made for (a windowed WebView's), sized to
 * the controller's bounds and shown with it. Where the page marks a drag region, and non-client
 * regions were on when it was navigated, the real runtime treats that area as the window's title
 * bar: here a press on it reaches the host window as a press on its caption (WM_NCLBUTTONDOWN,
 * and a double click WM_NCLBUTTONDBLCLK, with HTCAPTION). The stand-in draws no page, so the test
 * says where the page's drag region lies.
 *
 * What the test chooses, through the environment:
 *   QUILLBOX_STANDIN_VERSION        the runtime's version ("131.0.2903.40" unless set; "none": no runtime)
 *   QUILLBOX_STANDIN_CREATE_RESULT  an HRESULT in hex the environment's creation fails with
 *   QUILLBOX_STANDIN_CONTROLLER_DELAY_MS  how long each controller takes to be made
 *   QUILLBOX_STANDIN_FAIL_NIM_ADD   how many of the program's first Shell_NotifyIconW(NIM_ADD)
 *                                   calls fail, as while Explorer is still starting (the program's
 *                                   import of it is pointed at the stand-in, which logs the icons
 *                                   added and changed)
 *   QUILLBOX_STANDIN_REFUSE_OPEN    the program's ShellExecuteExW is logged and refused, starting nothing
 *   QUILLBOX_STANDIN_DRAG_REGION    "VIEW:LEFT,TOP,RIGHT,BOTTOM": the area of the VIEW-th page, in its
 *                                   window's client pixels, that the page marks app-region: drag
 * Never shipped. */
#define COBJMACROS
#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <WebView2.h>

// A slot in views is not given back when its controller closes, so a process gets eight
// controllers in all and the ninth request fails with E_OUTOFMEMORY. Keeping the slots also keeps
// the view numbers in the log and in the inbox file names stable.
#define MAX_VIEWS 8
#define STUB_SLOTS 160

/* ---- the log ---- */

static FILE* log_file;

// Opens the log on first use and keeps it open. Without a path log_file stays NULL, and the
// writers then skip their line. Appending keeps what an earlier process wrote to the same file.
// The buffer has to be set before the first write to the stream, so it is done here.
static void log_open(void) {
    if (log_file) return;
    const char* path = getenv("QUILLBOX_STANDIN_LOG");
    if (path && *path) log_file = fopen(path, "ab");
    /* One write per line: the test reads the file while it grows. */
    if (log_file) setvbuf(log_file, NULL, _IOFBF, 1 << 16);
}

// Writes NULL as an empty string. Bytes from 0x80 up are passed through as they are, since the
// text is UTF-8 already.
static void json_string(FILE* out, const char* text) {
    fputc('"', out);
    // Read as unsigned, because a UTF-8 byte such as 0xC3 would be negative as a signed char and
    // would be taken for a control character below 0x20.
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

// The caller frees the result. NULL gives an empty string, and so does text that cannot be
// converted.
static char* utf8(const wchar_t* text) {
    if (!text) text = L"";
    // A length of -1 makes the call count the terminator too, so size is the whole allocation and
    // the second call writes the final zero.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* out = malloc((size_t)(size > 0 ? size : 1));
    if (size <= 0) { out[0] = 0; return out; }
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL);
    return out;
}

// The reverse of utf8, also freed by the caller with free. Unlike utf8 it does not take NULL.
static wchar_t* wide(const char* text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t* out = malloc(sizeof(wchar_t) * (size_t)(size > 0 ? size : 1));
    if (size <= 0) { out[0] = 0; return out; }
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out, size);
    return out;
}

// For strings handed to the program: a COM caller releases them with CoTaskMemFree, so memory from
// malloc, as wide returns it, must not be given out directly.
static wchar_t* co_copy(const wchar_t* text) {
    size_t length = wcslen(text);
    wchar_t* out = CoTaskMemAlloc((length + 1) * sizeof(wchar_t));
    memcpy(out, text, (length + 1) * sizeof(wchar_t));
    return out;
}

/* ---- the runtime the test chose ---- */

static const char* runtime_version(void) {
    // Unset and empty both mean the default version.
    const char* chosen = getenv("QUILLBOX_STANDIN_VERSION");
    return chosen && *chosen ? chosen : "131.0.2903.40";
}
static int runtime_installed(void) { return strcmp(runtime_version(), "none") != 0; }
// atoi stops at the first dot, so "131.0.2903.40" gives 131. "none" gives 0, which is below both
// version limits tested here, 110 and 123.
static int runtime_major(void) { return atoi(runtime_version()); }

/* {"event":EVENT,"view":VIEW,KEY:TEXT} with an optional number; VIEW -1 leaves it out. */
static void log_event(const char* event, int view, const char* key, const char* text, const char* number_key,
                      long long number) {
    log_open();
    if (!log_file) return;
    fputs("{\"event\":", log_file);
    json_string(log_file, event);
    if (view >= 0) fprintf(log_file, ",\"view\":%d", view);
    if (key) {
        // The key is written unescaped, so it has to be a plain name; the text goes through
        // json_string and may hold anything.
        fprintf(log_file, ",\"%s\":", key);
        json_string(log_file, text);
    }
    if (number_key) fprintf(log_file, ",\"%s\":%lld", number_key, number);
    fputs("}\n", log_file);
    // Pushes the finished line out at once, so that the test can read it and it is not lost if the
    // process ends abruptly.
    fflush(log_file);
}

/* ---- objects with every method a stub, then the ones Quillbox uses ---- */

static HRESULT STDMETHODCALLTYPE not_implemented(void* self) {
    (void)self;
    // Takes just the object, whatever the real method's arguments are. That fits every slot where
    // the caller clears the arguments, as on 64-bit Windows.
    return E_NOTIMPL;
}

// A COM table is nothing but function pointers, so it can be filled as an array. Methods not set
// afterwards answer E_NOTIMPL instead of jumping through a null pointer.
static void fill_stubs(void* table, size_t bytes) {
    void** slots = table;
    for (size_t i = 0; i < bytes / sizeof(void*); ++i) slots[i] = (void*)not_implemented;
}

// The head of each COM object here. The table pointer has to stay the first field, since COM
// callers find the methods through the first word of an object. The view field is used by the
// environments alone; the parts of a View find their number through index_of.
typedef struct Object {
    const void* vtable;
    LONG references;
    int view;
} Object;

static ULONG STDMETHODCALLTYPE add_ref(Object* self) { return (ULONG)InterlockedIncrement(&self->references); }
// The count may reach zero without any effect, so nothing here depends on the program balancing
// its references.
static ULONG STDMETHODCALLTYPE release(Object* self) {
    /* Objects live as long as the process: a test run is short. */
    return (ULONG)InterlockedDecrement(&self->references);
}

// Hands out an object as a COM out parameter, with a reference of its own for the caller to
// release.
static HRESULT answer(Object* self, void** out) {
    *out = self;
    add_ref(self);
    return S_OK;
}

/* ---- the views ---- */

typedef struct View {
    // The three parts are embedded, not allocated, so that index_of can work back from a part's
    // address to its view.
    Object controller;
    Object web_view;
    Object settings;
    HWND parent;
    // One handler per event, NULL until the program registers it. A second registration takes the
    // place of the first, while in the real runtime several can be attached.
    ICoreWebView2WebMessageReceivedEventHandler* message_handler;
    ICoreWebView2WebResourceRequestedEventHandler* resource_handler;
    ICoreWebView2ProcessFailedEventHandler* failure_handler;
    ICoreWebView2ContextMenuRequestedEventHandler* menu_handler;
    ICoreWebView2NavigationStartingEventHandler* navigation_handler;
    ICoreWebView2NewWindowRequestedEventHandler* new_window_handler;
    int environment;  /* the index of the environment that made it */
    int closed;       /* its browser process exited: the view is closed for good */
    HWND window;      /* the web view's own child window */
    int non_client;   /* IsNonClientRegionSupportEnabled as last set */
    int drag_regions; /* ... as it was at the last navigation, which it takes effect from */
} View;

// Static and so zeroed: a new slot starts open, without handlers, without a window and with drag
// regions off.
static View views[MAX_VIEWS];
static int view_count;
/* Each environment's `view` field holds its index; a dead one lost its browser process. */
#define MAX_ENVIRONMENTS 4
static Object environments[MAX_ENVIRONMENTS];
// Set when the browser process ends and not cleared again, so the program has to create a new
// environment to get further controllers.
static int environment_dead[MAX_ENVIRONMENTS];
static int environment_count;
static HWND inbox_window;

static int is_closed(int view) { return views[view].closed; }
/* What the runtime answers a call on a closed web view. */
#define CLOSED_RESULT HRESULT_FROM_WIN32(ERROR_INVALID_STATE)

// Steps back from a part to the start of its View and takes the distance from the array's start.
// For &views[2].web_view that is &views[2] - views = 2. It holds only for parts inside the array.
static int index_of(Object* part, size_t offset) {
    return (int)(((View*)((char*)part - offset)) - views);
}
#define VIEW_OF_CONTROLLER(self) index_of((Object*)(self), offsetof(View, controller))
#define VIEW_OF_WEB_VIEW(self) index_of((Object*)(self), offsetof(View, web_view))
#define VIEW_OF_SETTINGS(self) index_of((Object*)(self), offsetof(View, settings))

/* Settings: each one Quillbox sets is logged by name. */
static ICoreWebView2Settings9Vtbl settings_table;

// One object and one table serve all versions, because each settings interface extends the one
// before it and so shares its first slots. A query for the ninth fails on a runtime below 123,
// which makes the program take its path for older runtimes.
static HRESULT STDMETHODCALLTYPE settings_query(ICoreWebView2Settings9* self, REFIID iid, void** out) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ICoreWebView2Settings) ||
        IsEqualIID(iid, &IID_ICoreWebView2Settings2) || IsEqualIID(iid, &IID_ICoreWebView2Settings3) ||
        IsEqualIID(iid, &IID_ICoreWebView2Settings4) || IsEqualIID(iid, &IID_ICoreWebView2Settings5) ||
        IsEqualIID(iid, &IID_ICoreWebView2Settings6) || IsEqualIID(iid, &IID_ICoreWebView2Settings7) ||
        IsEqualIID(iid, &IID_ICoreWebView2Settings8)) {
        return answer((Object*)self, out);
    }
    /* Non-client regions (app-region: drag) came with runtime 123. */
    if (IsEqualIID(iid, &IID_ICoreWebView2Settings9) && runtime_major() >= 123) return answer((Object*)self, out);
    *out = NULL;
    return E_NOINTERFACE;
}

// Makes a setter that logs the setting and keeps nothing, so the web view behaves the same
// whatever is set. The name becomes both the function's suffix and the logged text.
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

static HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(ICoreWebView2Settings9* self, BOOL value) {
    int view = VIEW_OF_SETTINGS(self);
    log_event("setting", view, "name", "IsNonClientRegionSupportEnabled", "value", value ? 1 : 0);
    // The one setting that is remembered: web_view_navigate copies it, and in_drag_region looks at
    // the copy.
    views[view].non_client = value ? 1 : 0;
    return S_OK;
}

/* Web resource requests, their arguments and the answer Quillbox builds. */
typedef struct Request {
    // The Object comes first here and in the structs below, so a pointer to the struct is also a
    // valid interface pointer and the methods can cast it back.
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
    // The request is filled in before the handler runs. The response stays NULL until the handler
    // puts one, which is how request_resource tells an answer from none.
    Request* request;
    Response* response;
} RequestArgs;

static ICoreWebView2WebResourceRequestVtbl request_table;
static ICoreWebView2WebResourceResponseVtbl response_table;
static ICoreWebView2WebResourceRequestedEventArgsVtbl request_args_table;

// The argument objects have one interface each as far as the program uses them, so the requested
// id is not looked at.
static HRESULT STDMETHODCALLTYPE plain_query(Object* self, REFIID iid, void** out) {
    (void)iid;
    return answer(self, out);
}
// The table of an object that answers any query with itself: IUnknown's three slots, which every
// COM table starts with, and the rest refusing.
static void fill_plain(void* table, size_t bytes) {
    fill_stubs(table, bytes);
    // The slots are QueryInterface, AddRef and Release, in the order COM fixes. They are set after
    // the stubs, which would otherwise overwrite them.
    void** slots = table;
    slots[0] = (void*)plain_query;
    slots[1] = (void*)add_ref;
    slots[2] = (void*)release;
}
// Gives a fresh copy on each call, as the program frees what it gets.
static HRESULT STDMETHODCALLTYPE request_get_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
    *uri = co_copy(((Request*)self)->uri);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE request_args_get_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                         ICoreWebView2WebResourceRequest** request) {
    return answer(&((RequestArgs*)self)->request->object, (void**)request);
}
// Keeps the pointer without taking a reference; that is enough because release never frees an
// object.
static HRESULT STDMETHODCALLTYPE request_args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                          ICoreWebView2WebResourceResponse* response) {
    ((RequestArgs*)self)->response = (Response*)response;
    return S_OK;
}
// Reports a document for scripts and style sheets too, so a handler cannot tell them apart by the
// context.
static HRESULT STDMETHODCALLTYPE request_args_get_context(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    (void)self;
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
}

/* The schemes Quillbox registered, with the origins each allows (wildcards * and ?). */
#define MAX_SCHEMES 4
#define MAX_ORIGINS 8
// A copy of one registration, in fixed sizes: longer names and origins are cut to fit by snprintf
// in log_schemes.
typedef struct Scheme {
    char name[64];
    int origin_count;
    char origins[MAX_ORIGINS][256];
} Scheme;
static Scheme registered[MAX_SCHEMES];
static int scheme_count;

static int pattern_matches(const char* pattern, const char* text) {
    if (*pattern == 0) return *text == 0;
    if (*pattern == '*') return pattern_matches(pattern + 1, text) || (*text && pattern_matches(pattern, text + 1));
    if (*pattern == '?') return pattern_matches(pattern + 1, text) || (*text && pattern_matches(pattern + 1, text + 1));
    return *text == *pattern && pattern_matches(pattern + 1, text + 1);
}

/* The registered scheme of an address, or NULL. */
static Scheme* scheme_of(const char* address) {
    const char* colon = strchr(address, ':');
    if (!colon) return NULL;
    for (int i = 0; i < scheme_count; ++i) {
        if (strlen(registered[i].name) == (size_t)(colon - address) &&
            _strnicmp(registered[i].name, address, (size_t)(colon - address)) == 0) {
            return &registered[i];
        }
    }
    return NULL;
}

/* "quillbox://localhost" of "quillbox://localhost/index.html". */
static void origin_of(const char* address, char* origin, size_t size) {
    // The search for the path starts after "://", or the slashes of the separator itself would end
    // the origin. Without a path the whole address is the origin.
    const char* authority = strstr(address, "://");
    size_t length = strlen(address);
    if (authority) {
        const char* path = strchr(authority + 3, '/');
        length = path ? (size_t)(path - address) : strlen(address);
    }
    // Cut to leave room for the terminator, so origin is a valid string for any address length.
    if (length >= size) length = size - 1;
    memcpy(origin, address, length);
    origin[length] = 0;
}

/* Asks Quillbox for one resource, as the engine would, and logs what it answered; `origin` is the
 * request's Origin header, NULL for none. Returns the response, or NULL. */
static Response* request_resource(int view, const char* address, const char* origin) {
    ICoreWebView2WebResourceRequestedEventHandler* handler = views[view].resource_handler;
    Scheme* scheme = scheme_of(address);
    // Addresses starting with "http" need no registration; others must have a scheme that
    // log_schemes kept. On a runtime below 110 it keeps none, so pages of a custom scheme end
    // here.
    if (strncmp(address, "http", 4) != 0 && !scheme) {
        /* An unregistered scheme does not load (custom schemes need runtime 110). */
        log_event("unserved", view, "uri", address, NULL, 0);
        return NULL;
    }
    // A request without an Origin header, such as the document's own, is not held against the
    // allowed origins. With one, a scheme that lists no origins refuses it, since allowed then
    // stays 0.
    if (origin && scheme) {
        int allowed = 0;
        for (int i = 0; i < scheme->origin_count && !allowed; ++i) allowed = pattern_matches(scheme->origins[i], origin);
        if (!allowed) {
            log_open();
            if (log_file) {
                fprintf(log_file, "{\"event\":\"refused\",\"view\":%d,\"uri\":", view);
                json_string(log_file, address);
                fputs(",\"origin\":", log_file);
                json_string(log_file, origin);
                fputs("}\n", log_file);
                fflush(log_file);
            }
            return NULL;
        }
    }
    // Reached when the page is navigated before the program has registered its resource handler.
    if (!handler) {
        log_event("unserved", view, "uri", address, NULL, 0);
        return NULL;
    }
    Request* request = calloc(1, sizeof *request);
    request->object.vtable = &request_table;
    request->object.references = 1;
    request->uri = wide(address);
    RequestArgs* args = calloc(1, sizeof *args);
    args->object.vtable = &request_args_table;
    args->object.references = 1;
    args->request = request;
    // The answer has to be put before Invoke returns, because it is read straight afterwards. A
    // handler that asks for a deferral gets E_NOTIMPL from the stub.
    handler->lpVtbl->Invoke(handler, (ICoreWebView2*)&views[view].web_view,
                            (ICoreWebView2WebResourceRequestedEventArgs*)args);
    // Status 0 in the log tells a handler that ran and gave no response from one that was never
    // there ("unserved").
    if (!args->response) {
        log_event("served", view, "uri", address, "status", 0);
        return NULL;
    }
    STATSTG stat;
    memset(&stat, 0, sizeof stat);
    // The size comes from the stream itself. Without a body stat stays zeroed and 0 bytes are
    // logged.
    if (args->response->body) IStream_Stat(args->response->body, &stat, STATFLAG_NONAME);
    log_open();
    if (log_file) {
        fprintf(log_file, "{\"event\":\"served\",\"view\":%d,\"uri\":", view);
        json_string(log_file, address);
        fputs(",\"origin\":", log_file);
        // A request without an Origin header is logged with an empty one, so the field is there in
        // each served line.
        json_string(log_file, origin ? origin : "");
        fprintf(log_file, ",\"status\":%d,\"headers\":", args->response->status);
        json_string(log_file, args->response->headers);
        fprintf(log_file, ",\"bytes\":%llu}\n", (unsigned long long)stat.cbSize.QuadPart);
        fflush(log_file);
    }
    return args->response;
}

// Returns a copy of the body with a terminator, for the caller to free, or NULL when there is no
// body.
static char* body_text(Response* response) {
    if (!response || !response->body) return NULL;
    STATSTG stat;
    memset(&stat, 0, sizeof stat);
    IStream_Stat(response->body, &stat, STATFLAG_NONAME);
    size_t size = (size_t)stat.cbSize.QuadPart;
    char* text = malloc(size + 1);
    LARGE_INTEGER start;
    start.QuadPart = 0;
    // The stream's position is wherever the program left it after writing, often at the end, where
    // a read would give nothing. It is set back to the start again afterwards for a later reader.
    IStream_Seek(response->body, start, STREAM_SEEK_SET, NULL);
    ULONG got = 0;
    IStream_Read(response->body, text, (ULONG)size, &got);
    // Terminated at what was really read, which may be less than the size reported.
    text[got] = 0;
    IStream_Seek(response->body, start, STREAM_SEEK_SET, NULL);
    return text;
}

/* The value of attribute `name` in the tag running from `tag` to `end`, copied into `value`. */
static int attribute(const char* tag, const char* end, const char* name, char* value, size_t size) {
    size_t length = strlen(name);
    for (const char* p = tag; p + length < end; ++p) {
        // The character before the name has to be white space, so asking for src does not find the
        // end of data-src. At the very start of the tag the comparison with "<" fails first, so
        // the character before the tag is not read.
        if (_strnicmp(p, name, length) != 0 || !(p[-1] == ' ' || p[-1] == '\n' || p[-1] == '\t')) continue;
        const char* after = p + length;
        // A name with no "=" has no value, so the buffer is emptied. The next character has to end
        // the name, or a longer one such as "types" would pass for "type".
        if (*after != '=') {
            if (value && size) value[0] = 0;
            return *after == ' ' || *after == '>' || *after == '/' || *after == '\n';
        }
        ++after;
        // A quoted value runs to the same quote and may hold spaces; an unquoted one ends at a
        // space. Neither goes beyond the end of the tag.
        char quote = (*after == '"' || *after == '\'') ? *after++ : 0;
        const char* stop = after;
        while (stop < end && (quote ? *stop != quote : (*stop != ' ' && *stop != '>'))) ++stop;
        size_t n = (size_t)(stop - after);
        if (value) {
            if (n >= size) n = size - 1;
            memcpy(value, after, n);
            value[n] = 0;
        }
        return 1;
    }
    return 0;
}

/* The engine's part after the document arrived: the module scripts and style sheets of the page
 * are fetched as it would, those in CORS mode (module scripts always, others with crossorigin)
 * carrying the page's origin. */
static void request_subresources(int view, const char* page, const char* html) {
    // The page's own origin serves three purposes below: completing root-relative addresses,
    // filtering out foreign ones, and as the Origin header of CORS requests.
    char origin[256];
    origin_of(page, origin, sizeof origin);
    // Looks at each "<" in turn without parsing the document, so a tag inside a comment or a
    // script's text counts as well.
    for (const char* tag = strchr(html, '<'); tag; tag = strchr(tag + 1, '<')) {
        const char* end = strchr(tag, '>');
        if (!end) break;
        int script = _strnicmp(tag, "<script", 7) == 0;
        int link = _strnicmp(tag, "<link", 5) == 0;
        if (!script && !link) continue;
        char kind[64] = "";
        char target[512] = "";
        if (script) {
            // An inline script has no src and needs no request.
            if (!attribute(tag, end, "src", target, sizeof target)) continue;
            attribute(tag, end, "type", kind, sizeof kind);
        } else {
            // Other links, such as icons, are passed over.
            if (!attribute(tag, end, "rel", kind, sizeof kind) || _stricmp(kind, "stylesheet") != 0) continue;
            if (!attribute(tag, end, "href", target, sizeof target)) continue;
        }
        // This decides whether the origin check in request_resource applies: <script type="module"
        // src="/a.js"> is sent with the page's origin and needs it among the scheme's allowed
        // ones, while a classic script without crossorigin is sent with none. Passing no buffer
        // asks just whether the attribute is there.
        int cors = attribute(tag, end, "crossorigin", NULL, 0) || (script && _stricmp(kind, "module") == 0);
        char address[1024];
        if (target[0] == '/' && target[1] != '/') snprintf(address, sizeof address, "%s%s", origin, target);
        else if (strstr(target, "://")) snprintf(address, sizeof address, "%s", target);
        else continue;
        char target_origin[256];
        origin_of(address, target_origin, sizeof target_origin);
        /* Only the page's own files: nothing here reaches the network. */
        if (strcmp(target_origin, origin) != 0) continue;
        request_resource(view, address, cors ? origin : NULL);
    }
}

// Asks for the document and then for the files it names, as a browser would. The files are fetched
// only from an HTML answer with status 200, so an error page stands alone in the log.
static void request_page(int view, const wchar_t* uri) {
    char* address = utf8(uri);
    Response* response = request_resource(view, address, NULL);
    if (response && response->status == 200 && response->headers && strstr(response->headers, "text/html")) {
        char* html = body_text(response);
        if (html) request_subresources(view, address, html);
        free(html);
    }
    free(address);
}

/* The web view. */
static ICoreWebView2_11Vtbl web_view_table;

// The known interfaces form one chain in which each extends the one before, so a single table of
// the eleventh serves them all. Later ones are refused, and the program has to manage without
// them.
static HRESULT STDMETHODCALLTYPE web_view_query(ICoreWebView2* self, REFIID iid, void** out) {
    const IID* known[] = {&IID_IUnknown, &IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                          &IID_ICoreWebView2_4, &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7,
                          &IID_ICoreWebView2_8, &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11};
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i) {
        if (IsEqualIID(iid, known[i])) return answer((Object*)self, out);
    }
    *out = NULL;
    return E_NOINTERFACE;
}
static HRESULT STDMETHODCALLTYPE web_view_get_settings(ICoreWebView2* self, ICoreWebView2Settings** settings) {
    return answer(&views[VIEW_OF_WEB_VIEW(self)].settings, (void**)settings);
}
// The page's requests run inside this call, so the resource handler is called before Navigate
// returns and has to be registered beforehand.
static HRESULT STDMETHODCALLTYPE web_view_navigate(ICoreWebView2* self, LPCWSTR uri) {
    int view = VIEW_OF_WEB_VIEW(self);
    if (is_closed(view)) {
        log_event("refused_call", view, "method", "Navigate", NULL, 0);
        return CLOSED_RESULT;
    }
    char* address = utf8(uri);
    log_event("navigate", view, "uri", address, NULL, 0);
    free(address);
    // Copied at this moment, so turning non-client regions on after a navigation has no effect
    // until the next one.
    views[view].drag_regions = views[view].non_client;
    request_page(view, uri);
    return S_OK;
}
// Logs the call and does no more: no resource is asked for again, and the drag regions stay as
// they were.
static HRESULT STDMETHODCALLTYPE web_view_reload(ICoreWebView2* self) {
    int view = VIEW_OF_WEB_VIEW(self);
    if (is_closed(view)) {
        log_event("refused_call", view, "method", "Reload", NULL, 0);
        return CLOSED_RESULT;
    }
    log_event("reload", view, NULL, NULL, NULL, 0);
    return S_OK;
}
// The script is logged and not run. The completion handler is called before this returns, with a
// fixed id, so the caller must be ready for the answer before it asks.
static HRESULT STDMETHODCALLTYPE web_view_add_script(ICoreWebView2* self, LPCWSTR script,
                                                     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    int view = VIEW_OF_WEB_VIEW(self);
    char* text = utf8(script);
    log_event("script", view, "text", text, NULL, 0);
    free(text);
    if (done) done->lpVtbl->Invoke(done, S_OK, L"script-1");
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_add_context_menu(ICoreWebView2_11* self,
                                                           ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) {
    // The reference keeps the handler alive after the program releases its own. The token differs
    // from event to event, but the matching remove methods are stubs that answer E_NOTIMPL.
    handler->lpVtbl->AddRef(handler);
    views[VIEW_OF_WEB_VIEW(self)].menu_handler = handler;
    token->value = 5;
    return S_OK;
}
// The filter is logged and not applied: request_resource calls the handler for any address that
// passes its scheme and origin checks.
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
    // Tells the test from when page messages are heard. One delivered earlier finds no handler and
    // is lost.
    log_event("listening", VIEW_OF_WEB_VIEW(self), "to", "WebMessageReceived", NULL, 0);
    token->value = 2;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_add_process_failed(ICoreWebView2* self,
                                                             ICoreWebView2ProcessFailedEventHandler* handler,
                                                             EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    // Also called for a failure that began in another view, when they share an environment whose
    // browser process ended.
    views[VIEW_OF_WEB_VIEW(self)].failure_handler = handler;
    token->value = 3;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE web_view_add_navigation(ICoreWebView2* self,
                                                          ICoreWebView2NavigationStartingEventHandler* handler,
                                                          EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    views[VIEW_OF_WEB_VIEW(self)].navigation_handler = handler;
    token->value = 6;
    return S_OK;
}
// Kept apart from navigation_handler, as the runtime raises a different event with different
// arguments for a new window.
static HRESULT STDMETHODCALLTYPE web_view_add_new_window(ICoreWebView2* self,
                                                         ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                         EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    views[VIEW_OF_WEB_VIEW(self)].new_window_handler = handler;
    token->value = 7;
    return S_OK;
}
// Accepts a registration for an event that is never raised here, so the handler is not kept and no
// reference is taken.
static HRESULT STDMETHODCALLTYPE web_view_add_any(ICoreWebView2* self, IUnknown* handler,
                                                  EventRegistrationToken* token) {
    (void)self;
    (void)handler;
    token->value = 4;
    return S_OK;
}
// Logs the text the page would have received. On a closed view the refusal is logged in its place,
// so a test can see that the program still used it.
static HRESULT STDMETHODCALLTYPE web_view_post_string(ICoreWebView2* self, LPCWSTR text) {
    if (is_closed(VIEW_OF_WEB_VIEW(self))) {
        log_event("refused_call", VIEW_OF_WEB_VIEW(self), "method", "PostWebMessageAsString", NULL, 0);
        return CLOSED_RESULT;
    }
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
// The same web view each time, so the handlers registered through one pointer hold for the others.
static HRESULT STDMETHODCALLTYPE controller_get_web_view(ICoreWebView2Controller4* self, ICoreWebView2** web_view) {
    return answer(&views[VIEW_OF_CONTROLLER(self)].web_view, (void**)web_view);
}
static HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller4* self, RECT bounds) {
    HWND window = views[VIEW_OF_CONTROLLER(self)].window;
    // The window is NULL before the controller is ready, after Close, or if the parent was already
    // gone. The bounds are logged all the same.
    if (window) MoveWindow(window, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    log_open();
    if (log_file) {
        fprintf(log_file, "{\"event\":\"bounds\",\"view\":%d,\"width\":%ld,\"height\":%ld}\n", VIEW_OF_CONTROLLER(self),
                bounds.right - bounds.left, bounds.bottom - bounds.top);
        fflush(log_file);
    }
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_visible(ICoreWebView2Controller4* self, BOOL visible) {
    HWND window = views[VIEW_OF_CONTROLLER(self)].window;
    // SW_SHOWNA shows the window without activating it, so making a page visible does not take the
    // focus.
    if (window) ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
    log_event("visible", VIEW_OF_CONTROLLER(self), NULL, NULL, "value", visible ? 1 : 0);
    return S_OK;
}
// Logs the reason and leaves the keyboard focus where it is.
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
    View* view = &views[VIEW_OF_CONTROLLER(self)];
    // Destroying the parent destroys its child windows too, so the handle may already be dead when
    // the program closes the controller.
    if (view->window && IsWindow(view->window)) DestroyWindow(view->window);
    // Cleared so that later calls for bounds or visibility leave the dead handle alone. The view
    // itself keeps its slot and its number.
    view->window = NULL;
    log_event("close", VIEW_OF_CONTROLLER(self), NULL, NULL, NULL, 0);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_external_drop(ICoreWebView2Controller4* self, BOOL allow) {
    // Logged as a setting like those of the settings object, though the program sets it on the
    // controller.
    log_event("setting", VIEW_OF_CONTROLLER(self), "name", "AllowExternalDrop", "value", allow ? 1 : 0);
    return S_OK;
}

/* Page messages handed in by the test. */
typedef struct MessageArgs {
    // The strings are wide copies made in deliver, independent of the file's bytes, which are
    // freed when the handler returns.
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
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
} FailureArgs;
static ICoreWebView2ProcessFailedEventArgsVtbl failure_args_table;
static HRESULT STDMETHODCALLTYPE failure_get_kind(ICoreWebView2ProcessFailedEventArgs* self,
                                                  COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    *kind = ((FailureArgs*)self)->kind;
    return S_OK;
}

// Raises the event for one view. The line is logged before the handler runs, so whatever the
// program does in reply comes after it in the log.
static void report_failure(int view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    ICoreWebView2ProcessFailedEventHandler* handler = views[view].failure_handler;
    FailureArgs* args = calloc(1, sizeof *args);
    args->object.vtable = &failure_args_table;
    args->object.references = 1;
    args->kind = kind;
    log_event("crashed", view, NULL, NULL, "kind", kind);
    if (handler) handler->lpVtbl->Invoke(handler, (ICoreWebView2*)&views[view].web_view,
                                         (ICoreWebView2ProcessFailedEventArgs*)args);
}

/* A process ends. The browser process is every view's of its environment: each is told, and each
 * is closed for good, as the runtime documents. */
static void fail_process(int view, const char* name) {
    static const struct { const char* name; COREWEBVIEW2_PROCESS_FAILED_KIND kind; } kinds[] = {
        {"browser", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
        {"render", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
        {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
        {"frame", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        {"utility", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
        {"gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
    };
    // Stays in force when the text is empty or names no known kind.
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
        // Compares just the length of the known name, so a line break after it in the file does no
        // harm.
        if (strncmp(name, kinds[i].name, strlen(kinds[i].name)) == 0) kind = kinds[i].kind;
    }
    // The other kinds concern one view and leave it open, so the program can go on using it, for
    // instance to reload.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        report_failure(view, kind);
        return;
    }
    int environment = views[view].environment;
    // The environment and all its views are marked before anyone is told. A handler that reacts at
    // once, for example by navigating another view of this environment or asking for a new
    // controller, must already meet the refusal; with a single loop the later views would still
    // seem open.
    environment_dead[environment] = 1;
    for (int i = 0; i < view_count; ++i) {
        if (views[i].environment == environment && !views[i].closed) views[i].closed = 1;
    }
    for (int i = 0; i < view_count; ++i) {
        if (views[i].environment == environment) report_failure(i, kind);
    }
}

/* A navigation the page starts: "user ADDRESS" (a link the user clicked), "script ADDRESS" (the
 * page's own location change), "window ADDRESS" (a new window, from a click). */
typedef struct NavigationArgs {
    // Serves both navigation events. For a new window the cancel field holds what the program set
    // as handled.
    Object object;
    wchar_t* uri;
    BOOL user;
    BOOL cancel;
} NavigationArgs;
static ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_table;
static ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_table;

static HRESULT STDMETHODCALLTYPE navigation_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
    *uri = co_copy(((NavigationArgs*)self)->uri);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE navigation_user(ICoreWebView2NavigationStartingEventArgs* self, BOOL* user) {
    *user = ((NavigationArgs*)self)->user;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE navigation_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    ((NavigationArgs*)self)->cancel = cancel;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE navigation_get_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL* cancel) {
    *cancel = ((NavigationArgs*)self)->cancel;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE new_window_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) {
    *uri = co_copy(((NavigationArgs*)self)->uri);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE new_window_user(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* user) {
    *user = ((NavigationArgs*)self)->user;
    return S_OK;
}
// Stored in cancel, where start_navigation looks for both kinds of event.
static HRESULT STDMETHODCALLTYPE new_window_put_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
    ((NavigationArgs*)self)->cancel = handled;
    return S_OK;
}

static void start_navigation(int view, char* request) {
    char* address = strchr(request, ' ');
    if (!address) return;
    *address++ = 0;
    // Drops the line end and what follows, or it would become part of the address.
    address[strcspn(address, "\r\n")] = 0;
    NavigationArgs* args = calloc(1, sizeof *args);
    args->object.references = 1;
    args->uri = wide(address);
    // Anything other than "script" counts as started by the user, "window" included.
    args->user = strcmp(request, "script") != 0;
    if (strcmp(request, "window") == 0) {
        args->object.vtable = &new_window_args_table;
        ICoreWebView2NewWindowRequestedEventHandler* handler = views[view].new_window_handler;
        if (handler) handler->lpVtbl->Invoke(handler, (ICoreWebView2*)&views[view].web_view,
                                             (ICoreWebView2NewWindowRequestedEventArgs*)args);
        /* Not handled, the runtime would open a window of its own. */
        log_event("new_window", view, "uri", address, "handled", args->cancel ? 1 : 0);
        return;
    }
    // The table is chosen by the kind of event, because the two argument interfaces have their
    // methods in different slots.
    args->object.vtable = &navigation_args_table;
    ICoreWebView2NavigationStartingEventHandler* handler = views[view].navigation_handler;
    if (handler) handler->lpVtbl->Invoke(handler, (ICoreWebView2*)&views[view].web_view,
                                         (ICoreWebView2NavigationStartingEventArgs*)args);
    // Logs the program's decision. The address is not loaded even when the navigation was let
    // through, so no resource requests follow.
    log_event("navigation", view, "uri", address, "cancelled", args->cancel ? 1 : 0);
}

/* The context menu: the items the runtime offers for an editable box, or for the page elsewhere;
 * what Quillbox leaves of them is logged, or that it showed none. */
typedef struct MenuItem {
    Object object;
    // Points to a string constant, so it is not freed with anything.
    const char* name;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind;
} MenuItem;
typedef struct MenuItems {
    Object object;
    int count;
    // Holds pointers, so removing an item moves pointers and leaves the items themselves in place.
    // The longer of the two menus has 18 entries.
    MenuItem* items[32];
} MenuItems;
typedef struct MenuArgs {
    Object object;
    MenuItems* items;
    BOOL handled;
} MenuArgs;
static ICoreWebView2ContextMenuItemVtbl menu_item_table;
static ICoreWebView2ContextMenuItemCollectionVtbl menu_items_table;
static ICoreWebView2ContextMenuRequestedEventArgsVtbl menu_args_table;

static HRESULT STDMETHODCALLTYPE menu_item_name(ICoreWebView2ContextMenuItem* self, LPWSTR* name) {
    // Goes through a temporary copy, as wide allocates with malloc and the program frees the name
    // with CoTaskMemFree.
    wchar_t* text = wide(((MenuItem*)self)->name);
    *name = co_copy(text);
    free(text);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE menu_item_kind(ICoreWebView2ContextMenuItem* self,
                                                COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) {
    *kind = ((MenuItem*)self)->kind;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE menu_items_count(ICoreWebView2ContextMenuItemCollection* self, UINT32* count) {
    *count = (UINT32)((MenuItems*)self)->count;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE menu_items_at(ICoreWebView2ContextMenuItemCollection* self, UINT32 index,
                                               ICoreWebView2ContextMenuItem** item) {
    MenuItems* items = (MenuItems*)self;
    // An index equal to the count is refused too: after a removal the last valid index is one
    // lower.
    if (index >= (UINT32)items->count) return E_INVALIDARG;
    return answer(&items->items[index]->object, (void**)item);
}
static HRESULT STDMETHODCALLTYPE menu_items_remove(ICoreWebView2ContextMenuItemCollection* self, UINT32 index) {
    MenuItems* items = (MenuItems*)self;
    if (index >= (UINT32)items->count) return E_INVALIDARG;
    // Closes the gap: removing index 3 of 18 moves the 14 pointers behind it down by one. Index 3
    // then names the item that came next, so a caller that removes in a forward loop has to stay
    // at the same index.
    memmove(&items->items[index], &items->items[index + 1], sizeof(MenuItem*) * (size_t)(items->count - index - 1));
    --items->count;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE menu_args_items(ICoreWebView2ContextMenuRequestedEventArgs* self,
                                                 ICoreWebView2ContextMenuItemCollection** items) {
    // Gives out the live collection, not a copy, so what the program removes is missing from the
    // list logged afterwards.
    return answer(&((MenuArgs*)self)->items->object, (void**)items);
}
static HRESULT STDMETHODCALLTYPE menu_args_put_handled(ICoreWebView2ContextMenuRequestedEventArgs* self, BOOL handled) {
    ((MenuArgs*)self)->handled = handled;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE menu_args_get_handled(ICoreWebView2ContextMenuRequestedEventArgs* self, BOOL* handled) {
    *handled = ((MenuArgs*)self)->handled;
    return S_OK;
}

// Builds a fresh menu for each request, lets the handler change it, and logs what is left.
static void request_menu(int view, const char* target) {
    static const char* editable[] = {"spellCheck", "-", "emoji", "-", "undo", "redo", "-", "cut", "copy", "paste",
                                     "pasteAndMatchStyle", "selectAll", "-", "writingDirection", "-", "saveAs",
                                     "print", "inspectElement"};
    static const char* page[] = {"back", "forward", "reload", "-", "saveAs", "print", "createQrCode", "-",
                                 "inspectElement"};
    // Any other text, an empty file included, asks for the page's menu.
    int is_editable = strncmp(target, "editable", 8) == 0;
    const char** names = is_editable ? editable : page;
    int count = is_editable ? (int)(sizeof editable / sizeof *editable) : (int)(sizeof page / sizeof *page);
    MenuItems* items = calloc(1, sizeof *items);
    items->object.vtable = &menu_items_table;
    items->object.references = 1;
    for (int i = 0; i < count; ++i) {
        MenuItem* item = calloc(1, sizeof *item);
        item->object.vtable = &menu_item_table;
        item->object.references = 1;
        int separator = strcmp(names[i], "-") == 0;
        item->name = separator ? "separator" : names[i];
        // The kind is reported besides the name, so that a handler can recognise separators and
        // the one submenu without comparing names.
        item->kind = separator ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                     : strcmp(names[i], "writingDirection") == 0 ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU
                                                                 : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        items->items[items->count++] = item;
    }
    MenuArgs* args = calloc(1, sizeof *args);
    args->object.vtable = &menu_args_table;
    args->object.references = 1;
    args->items = items;
    ICoreWebView2ContextMenuRequestedEventHandler* handler = views[view].menu_handler;
    // Without a handler the full menu is logged as not handled, which is what the runtime would
    // show.
    if (handler) handler->lpVtbl->Invoke(handler, (ICoreWebView2*)&views[view].web_view,
                                         (ICoreWebView2ContextMenuRequestedEventArgs*)args);
    char shown[1024] = "";
    for (int i = 0; i < items->count; ++i) {
        if (i) strcat(shown, ",");
        strcat(shown, items->items[i]->name);
    }
    /* A handled request shows no menu of the runtime's own. */
    log_event("menu", view, "items", args->handled ? "" : shown, "handled", args->handled ? 1 : 0);
}

// Returns the bytes with a terminator for the caller to free, or NULL when the file cannot be
// opened. Opened as binary, so line ends arrive as written.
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
    // Reads the digits before the dash: "2-7.msg" gives 2.
    int view = _wtoi(name);
    // A file for a controller not asked for yet stays in the folder and is tried again at the next
    // tick. As long as its name sorts first, the files behind it wait too.
    if (view < 0 || view >= view_count) return;
    wchar_t path[MAX_PATH * 2];
    _snwprintf(path, MAX_PATH * 2, L"%ls\\%ls", folder, name);
    char* bytes = read_whole(path);
    // Deleted before it is acted on. A handler may run a message loop of its own, in which the
    // timer ticks again, and the same file would then be delivered twice.
    DeleteFileW(path);
    if (!bytes) return;
    const wchar_t* dot = wcsrchr(name, L'.');
    if (dot && wcscmp(dot, L".crash") == 0) {
        fail_process(view, bytes);
        free(bytes);
        return;
    }
    if (dot && wcscmp(dot, L".nav") == 0) {
        start_navigation(view, bytes);
        free(bytes);
        return;
    }
    if (dot && wcscmp(dot, L".menu") == 0) {
        request_menu(view, bytes);
        free(bytes);
        return;
    }
    // Any other ending is taken as a page message, which needs a line break between the sender's
    // address and the text. Without one the file is dropped unlogged.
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
    // The rest of the file unchanged, further line breaks included.
    args->text = wide(newline + 1);
    // Logged before the handler runs, so the program's answers follow it in the log. The line
    // appears even when no handler is registered.
    log_event("delivered", view, "text", newline + 1, NULL, 0);
    ICoreWebView2WebMessageReceivedEventHandler* handler = views[view].message_handler;
    if (handler) handler->lpVtbl->Invoke(handler, (ICoreWebView2*)&views[view].web_view,
                                         (ICoreWebView2WebMessageReceivedEventArgs*)args);
    free(bytes);
}

// Runs at each tick of the inbox timer, on the thread that made the environment, which is where
// the program expects its callbacks. Without a folder set it does nothing.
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
            // In a do loop, continue goes to the condition, so the search still moves on; this
            // passes over "." and "..".
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            // Keeps the name that sorts first as text, so 0-10.msg goes before 0-2.msg; numbers of
            // equal width keep their order.
            if (first[0] == 0 || wcscmp(found.cFileName, first) < 0) wcscpy(first, found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        // Done after the search is closed, since deliver deletes the file and its handler may run
        // for a while.
        if (first[0]) deliver(folder, first);
    }
    free(folder);
}

/* ---- the web view's window ---- */

/* Whether the client point `at` of the view's window lies in its page's drag region. */
static int in_drag_region(int view, POINT at) {
    const char* chosen = getenv("QUILLBOX_STANDIN_DRAG_REGION");
    RECT region;
    int marked = -1;
    // All five numbers have to be read and the view has to match. For "0:0,0,200,40" view 0 has a
    // region 200 wide and 40 high, and other views have none.
    if (!views[view].drag_regions || !chosen ||
        sscanf(chosen, "%d:%ld,%ld,%ld,%ld", &marked, &region.left, &region.top, &region.right, &region.bottom) != 5 ||
        marked != view) {
        return 0;
    }
    // The left and top edges belong to the rectangle and the right and bottom ones do not: with
    // 0,0,200,40 the point (199,39) is inside and (200,10) outside.
    return PtInRect(&region, at);
}

static LRESULT CALLBACK web_view_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    int view = (int)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
        // The coordinates are signed 16-bit values. Without the casts a point just left of the
        // window, -1, would be read as 65535.
        POINT at = {(short)LOWORD(lparam), (short)HIWORD(lparam)};
        if (in_drag_region(view, at)) {
            /* As on a title bar: the host window's caption takes the press, and the system's move
             * loop (or its double-click rule) follows from its default handling. */
            HWND host = GetAncestor(hwnd, GA_ROOT);
            log_event("drag_region", view, "press", message == WM_LBUTTONDOWN ? "down" : "double", NULL, 0);
            // Non-client messages carry screen coordinates, while the press arrived in those of
            // the child window.
            ClientToScreen(hwnd, &at);
            // Lets go of the mouse if this thread holds it, so that the system's move loop can
            // take it for the host window.
            ReleaseCapture();
            // Sent, not posted: for a press the call returns when the move loop is over, so the
            // host is dragged while this procedure waits.
            SendMessageW(host, message == WM_LBUTTONDOWN ? WM_NCLBUTTONDOWN : WM_NCLBUTTONDBLCLK, HTCAPTION,
                         MAKELPARAM(at.x, at.y));
            // The press is used up here and does not reach the default handling as a client click.
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

static HWND make_web_view_window(int view, HWND parent) {
    // The class is registered once for all views. Inside this function the name hides the array of
    // registered schemes.
    static ATOM registered;
    if (!registered) {
        WNDCLASSW window_class;
        memset(&window_class, 0, sizeof window_class);
        // Without this style Windows sends two plain presses in place of WM_LBUTTONDBLCLK, and a
        // double click on the drag region could not be passed on.
        window_class.style = CS_DBLCLKS;
        window_class.lpfnWndProc = web_view_procedure;
        window_class.hInstance = GetModuleHandleW(NULL);
        window_class.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
        window_class.lpszClassName = L"QuillboxStandInWebView";
        registered = RegisterClassW(&window_class);
    }
    // Made with no size and not visible: it appears when the program sets the bounds and makes the
    // controller visible. As a child it is destroyed along with its parent.
    HWND window = CreateWindowExW(0, L"QuillboxStandInWebView", L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                                  NULL, GetModuleHandleW(NULL), NULL);
    // Set after creation, so messages during creation read view 0; that does not matter, as the
    // number is used for mouse presses alone.
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)view);
    return window;
}

/* ---- the environment ---- */

typedef struct PendingController {
    // Holds a reference to the handler from the request until the answer; the record is freed once
    // MADE_CONTROLLER is handled.
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler;
    int view;
} PendingController;

// Private messages of the inbox window. They bring the completion callbacks onto the program's
// message loop, so they arrive after the call that asked for them has returned.
#define MADE_CONTROLLER (WM_APP + 40)
#define MADE_ENVIRONMENT (WM_APP + 41)
#define INBOX_TIMER 1

static LRESULT CALLBACK inbox_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER && wparam == INBOX_TIMER) {
        check_inbox();
        return 0;
    }
    /* A controller made late: its timer's id is its pending record. */
    if (message == WM_TIMER) {
        // A timer repeats until it is killed, and a second tick would deliver a record already
        // freed.
        KillTimer(hwnd, wparam);
        // Takes the same path as a controller without delay, so both are finished in one place.
        PostMessageW(hwnd, MADE_CONTROLLER, 0, (LPARAM)wparam);
        return 0;
    }
    if (message == MADE_CONTROLLER) {
        PendingController* pending = (PendingController*)lparam;
        View* made = &views[pending->view];
        // The program may have destroyed the parent during the delay. The controller is handed
        // over even then, without a window, so the program's handling of a late controller can be
        // tested.
        if (IsWindow(made->parent)) made->window = make_web_view_window(pending->view, made->parent);
        log_event("controller_ready", pending->view, NULL, NULL, NULL, 0);
        pending->handler->lpVtbl->Invoke(pending->handler, S_OK,
                                         (ICoreWebView2Controller*)&views[pending->view].controller);
        // The order matters: the reference is given back after the call, and the record is freed
        // last because the handler is read from it.
        pending->handler->lpVtbl->Release(pending->handler);
        free(pending);
        return 0;
    }
    if (message == MADE_ENVIRONMENT) {
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler =
            (ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)lparam;
        // wparam is the environment's index, fixed when the message was posted, so two
        // environments being created at once do not get mixed up.
        handler->lpVtbl->Invoke(handler, S_OK, (ICoreWebView2Environment*)&environments[wparam]);
        handler->lpVtbl->Release(handler);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

static ICoreWebView2EnvironmentVtbl environment_table;

// Just the first environment interface is known; later ones are refused.
static HRESULT STDMETHODCALLTYPE environment_query(ICoreWebView2Environment* self, REFIID iid, void** out) {
    if (IsEqualIID(iid, &IID_IUnknown) || IsEqualIID(iid, &IID_ICoreWebView2Environment)) {
        return answer((Object*)self, out);
    }
    *out = NULL;
    return E_NOINTERFACE;
}

// Reserves the view at once and answers later. The number is fixed by the order of the requests,
// even if a delay lets the controllers finish in another order.
static HRESULT STDMETHODCALLTYPE environment_create_controller(
    ICoreWebView2Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    int environment = ((Object*)self)->view;
    // Refused directly with a result code; the handler is not called.
    if (environment_dead[environment]) {
        log_event("refused_call", -1, "method", "CreateCoreWebView2Controller", NULL, 0);
        return CLOSED_RESULT;
    }
    if (view_count == MAX_VIEWS) return E_OUTOFMEMORY;
    // From here on inbox files for this view are accepted, although its controller is not ready
    // yet.
    int view = view_count++;
    View* made = &views[view];
    made->environment = environment;
    made->controller.vtable = &controller_table;
    made->web_view.vtable = &web_view_table;
    made->settings.vtable = &settings_table;
    made->controller.references = made->web_view.references = made->settings.references = 1;
    made->parent = parent;
    wchar_t title[256] = L"";
    // The title is logged so that the test can tell which of the program's windows a view number
    // belongs to.
    GetWindowTextW(parent, title, 256);
    char* text = utf8(title);
    log_event("controller", view, "parent_title", text, NULL, 0);
    free(text);
    /* The engine answers later, from the thread's message loop. */
    PendingController* pending = malloc(sizeof *pending);
    pending->handler = handler;
    pending->view = view;
    // The program may release its handler as soon as this call returns; this reference keeps it
    // until the answer.
    handler->lpVtbl->AddRef(handler);
    const char* delay = getenv("QUILLBOX_STANDIN_CONTROLLER_DELAY_MS");
    // The record's address serves as the timer's id and so brings it to inbox_procedure. It cannot
    // be mistaken for INBOX_TIMER, because no allocation lies at address 1.
    if (delay && atoi(delay) > 0) SetTimer(inbox_window, (UINT_PTR)pending, (UINT)atoi(delay), NULL);
    else PostMessageW(inbox_window, MADE_CONTROLLER, 0, (LPARAM)pending);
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
    // Copied, because the caller's string need not outlive the call.
    made->headers = utf8(headers);
    made->body = content;
    // The stream is read after the program's handler has returned and released it, by
    // request_resource and body_text, so it needs a reference of its own.
    if (content) IStream_AddRef(content);
    *response = (ICoreWebView2WebResourceResponse*)made;
    return S_OK;
}

// Fills each table with stubs first and then puts in the methods that answer; in the other order
// the stubs would wipe them out. To support a further method, write it and set its slot here. It
// runs for each environment and writes the same values again.
static void build_tables(void) {
    fill_stubs(&settings_table, sizeof settings_table);
    settings_table.QueryInterface = settings_query;
    // The cast bridges the types: these functions take an Object*, while the slot expects the
    // interface's own pointer.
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
    settings_table.put_IsNonClientRegionSupportEnabled = put_IsNonClientRegionSupportEnabled;

    fill_plain(&request_table, sizeof request_table);
    request_table.get_Uri = request_get_uri;
    // No methods beyond the first three: the program just passes the response back, and its fields
    // are read from the struct.
    fill_plain(&response_table, sizeof response_table);
    fill_plain(&request_args_table, sizeof request_args_table);
    request_args_table.get_Request = request_args_get_request;
    request_args_table.put_Response = request_args_put_response;
    request_args_table.get_ResourceContext = request_args_get_context;

    fill_plain(&message_args_table, sizeof message_args_table);
    message_args_table.get_Source = message_get_source;
    message_args_table.TryGetWebMessageAsString = message_get_string;
    fill_plain(&failure_args_table, sizeof failure_args_table);
    failure_args_table.get_ProcessFailedKind = failure_get_kind;

    fill_plain(&menu_item_table, sizeof menu_item_table);
    menu_item_table.get_Name = menu_item_name;
    menu_item_table.get_Kind = menu_item_kind;
    fill_plain(&menu_items_table, sizeof menu_items_table);
    menu_items_table.get_Count = menu_items_count;
    menu_items_table.GetValueAtIndex = menu_items_at;
    menu_items_table.RemoveValueAtIndex = menu_items_remove;
    fill_plain(&menu_args_table, sizeof menu_args_table);
    menu_args_table.get_MenuItems = menu_args_items;
    menu_args_table.put_Handled = menu_args_put_handled;
    menu_args_table.get_Handled = menu_args_get_handled;

    fill_plain(&navigation_args_table, sizeof navigation_args_table);
    navigation_args_table.get_Uri = navigation_uri;
    navigation_args_table.get_IsUserInitiated = navigation_user;
    navigation_args_table.put_Cancel = navigation_put_cancel;
    navigation_args_table.get_Cancel = navigation_get_cancel;
    fill_plain(&new_window_args_table, sizeof new_window_args_table);
    new_window_args_table.get_Uri = new_window_uri;
    new_window_args_table.get_IsUserInitiated = new_window_user;
    new_window_args_table.put_Handled = new_window_put_handled;

    // Views, controllers and environments take fill_stubs and their own query method, because they
    // refuse interfaces they do not have. plain_query would accept any.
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
    web_view_table.add_NavigationStarting = web_view_add_navigation;
    web_view_table.add_NewWindowRequested = web_view_add_new_window;
    // Registered so that the program's call succeeds, though the event is not raised.
    web_view_table.add_ContentLoading = (void*)web_view_add_any;
    web_view_table.PostWebMessageAsString = web_view_post_string;
    web_view_table.AddScriptToExecuteOnDocumentCreated = web_view_add_script;
    web_view_table.add_ContextMenuRequested = web_view_add_context_menu;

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
    /* Custom schemes came with runtime 110: an older one never asks for them. */
    if (!options || runtime_major() < 110) return;
    ICoreWebView2EnvironmentOptions4* fourth = NULL;
    // Options without the fourth interface register no scheme. Nothing is kept then, and addresses
    // with a custom scheme do not load.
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
            // Packs both flags into one number: secure and with an authority gives 3, secure alone
            // 2, an authority alone 1, neither 0.
            log_event("scheme", -1, "name", text, "secure_and_authority", (secure ? 2 : 0) + (authority ? 1 : 0));
            // Schemes beyond the fourth are logged but not kept, so requests to them are treated
            // as unregistered.
            if (scheme_count < MAX_SCHEMES) {
                Scheme* kept = &registered[scheme_count++];
                memset(kept, 0, sizeof *kept);
                snprintf(kept->name, sizeof kept->name, "%s", text);
                UINT32 origin_count = 0;
                LPWSTR* origins = NULL;
                if (SUCCEEDED(schemes[i]->lpVtbl->GetAllowedOrigins(schemes[i], &origin_count, &origins))) {
                    for (UINT32 o = 0; o < origin_count; ++o) {
                        char* origin = utf8(origins[o]);
                        // Origins beyond the eighth are not kept and so count as not allowed. The
                        // string is released in either case.
                        if (kept->origin_count < MAX_ORIGINS) {
                            snprintf(kept->origins[kept->origin_count++], sizeof kept->origins[0], "%s", origin);
                        }
                        log_event("allowed_origin", -1, "scheme", text, NULL, 0);
                        free(origin);
                        // The getter passes ownership of each string and of the array to the
                        // caller, and both come from the COM allocator.
                        CoTaskMemFree(origins[o]);
                    }
                    CoTaskMemFree(origins);
                }
            }
            free(text);
            CoTaskMemFree(name);
            // The array holds one reference for each registration, to be given back before the
            // array itself is freed.
            schemes[i]->lpVtbl->Release(schemes[i]);
        }
        CoTaskMemFree(schemes);
    }
    fourth->lpVtbl->Release(fourth);
}

/* ---- the notification area, late as at logon ---- */

static BOOL(WINAPI* real_notify_icon)(DWORD, PNOTIFYICONDATAW);
// Counts down past zero and is changed with an interlocked call, so that calls from several
// threads do not share a failure.
static LONG nim_add_failures_left;

// Gives the icon's width in pixels, or 0 without an icon or when it cannot be examined. The log
// then shows which size of icon the program picked.
static int icon_width(HICON icon) {
    ICONINFO info;
    BITMAP bitmap;
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    // A monochrome icon has no colour bitmap, and the width is taken from its mask.
    int width = GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap) ? bitmap.bmWidth : 0;
    // GetIconInfo creates both bitmaps for the caller, so they are deleted here or each logged
    // icon would leak two.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return width;
}

static BOOL WINAPI notify_icon_seam(DWORD message, PNOTIFYICONDATAW data) {
    // Changes without a new icon, such as a tooltip alone, are passed on unlogged.
    if (message == NIM_MODIFY && (data->uFlags & NIF_ICON)) {
        log_event("nim_modify", -1, NULL, NULL, "icon_width", icon_width(data->hIcon));
    }
    if (message != NIM_ADD) return real_notify_icon(message, data);
    // With 2 failures asked for, the counter goes to 1 and 0, which both fail, and then to -1,
    // from where on calls go through. With 0 the first call already gives -1.
    if (InterlockedDecrement(&nim_add_failures_left) >= 0) {
        log_event("nim_add", -1, NULL, NULL, "ok", 0);
        // Gives the program an error to find after the refusal, as after a real call that timed
        // out.
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    BOOL added = real_notify_icon(message, data);
    log_event("nim_add", -1, NULL, NULL, "ok", added ? 1 : 0);
    return added;
}

/* What the program hands the system's opener: logged and refused (no program is started). */
static BOOL WINAPI shell_execute_seam(SHELLEXECUTEINFOW* execute) {
    // Allows for a missing structure or file name, which are logged as empty.
    char* file = utf8(execute && execute->lpFile ? execute->lpFile : L"");
    log_event("open", -1, "file", file, NULL, 0);
    free(file);
    // The program sees an ordinary failure to find a handler for the address and takes its own
    // path for that.
    SetLastError(ERROR_NO_ASSOCIATION);
    return FALSE;
}

// Replaces a function in the import table of the program itself; calls made by other modules are
// not affected. The loader has already written the resolved addresses into the table, so the entry
// is found by comparing addresses, without regard to the library name it was imported under.
static void patch_import(FARPROC target, void* seam) {
    BYTE* program = (BYTE*)GetModuleHandleW(NULL);
    IMAGE_NT_HEADERS* headers = (IMAGE_NT_HEADERS*)(program + ((IMAGE_DOS_HEADER*)program)->e_lfanew);
    IMAGE_DATA_DIRECTORY imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (IMAGE_IMPORT_DESCRIPTOR* module = (IMAGE_IMPORT_DESCRIPTOR*)(program + imports.VirtualAddress);
         imports.VirtualAddress && module->Name; ++module) {
        for (IMAGE_THUNK_DATA* thunk = (IMAGE_THUNK_DATA*)(program + module->FirstThunk); thunk->u1.Function; ++thunk) {
            if ((FARPROC)(void*)thunk->u1.Function != target) continue;
            DWORD protection = 0;
            // The import table may be read-only after loading, so the entry is made writable for
            // the change and then given its former protection back.
            VirtualProtect(&thunk->u1.Function, sizeof thunk->u1.Function, PAGE_READWRITE, &protection);
            thunk->u1.Function = (ULONG_PTR)seam;
            VirtualProtect(&thunk->u1.Function, sizeof thunk->u1.Function, protection, &protection);
        }
    }
}

/* Points the program's own import of Shell_NotifyIconW at the seam, which logs what is asked. */
static void patch_notify_icon(void) {
    const char* failures = getenv("QUILLBOX_STANDIN_FAIL_NIM_ADD");
    // Done once for the process: a second environment neither patches again nor starts the count
    // of failures over.
    if (real_notify_icon) return;
    nim_add_failures_left = failures ? atoi(failures) : 0;
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    FARPROC target = GetProcAddress(shell, "Shell_NotifyIconW");
    // Set before any import is changed, because the seam calls through this pointer from the first
    // redirected call on.
    real_notify_icon = (BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW))(void*)target;
    BYTE* program = (BYTE*)GetModuleHandleW(NULL);
    IMAGE_NT_HEADERS* headers = (IMAGE_NT_HEADERS*)(program + ((IMAGE_DOS_HEADER*)program)->e_lfanew);
    IMAGE_DATA_DIRECTORY imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int patched = 0;
    for (IMAGE_IMPORT_DESCRIPTOR* module = (IMAGE_IMPORT_DESCRIPTOR*)(program + imports.VirtualAddress);
         imports.VirtualAddress && module->Name; ++module) {
        for (IMAGE_THUNK_DATA* thunk = (IMAGE_THUNK_DATA*)(program + module->FirstThunk); thunk->u1.Function; ++thunk) {
            if ((FARPROC)(void*)thunk->u1.Function != target) continue;
            DWORD protection = 0;
            VirtualProtect(&thunk->u1.Function, sizeof thunk->u1.Function, PAGE_READWRITE, &protection);
            thunk->u1.Function = (ULONG_PTR)(void*)notify_icon_seam;
            VirtualProtect(&thunk->u1.Function, sizeof thunk->u1.Function, protection, &protection);
            ++patched;
        }
    }
    // Logs how many entries were changed, so a test can tell a program that does not import the
    // function from one that did not call it.
    log_event("nim_add_seam", -1, NULL, NULL, "patched", patched);
    const char* refuse_open = getenv("QUILLBOX_STANDIN_REFUSE_OPEN");
    // The opener is redirected just on request; otherwise the program's calls reach the system.
    if (refuse_open && *refuse_open) patch_import(GetProcAddress(shell, "ShellExecuteExW"), (void*)shell_execute_seam);
}

/* ---- the loader's exports ---- */

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder,
                                                                                          LPWSTR* version) {
    (void)browser_folder;
    *version = NULL;
    log_event("version_asked", -1, "version", runtime_version(), NULL, 0);
    // The same code as for a missing file, with the version left NULL, which the program takes as
    // no runtime.
    if (!runtime_installed()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    wchar_t* text = wide(runtime_version());
    *version = co_copy(text);
    free(text);
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    (void)browser_folder;
    // Comes first, so the icon calls are redirected even when the creation then fails. Calls the
    // program made before asking for an environment are not seen.
    patch_notify_icon();
    char* folder = utf8(user_data);
    log_event("environment", -1, "user_data", folder, NULL, 0);
    free(folder);
    // This and the failures below are returned directly, and the handler is not called.
    if (!runtime_installed()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const char* fails = getenv("QUILLBOX_STANDIN_CREATE_RESULT");
    // Read as unsigned: a failure code such as 80070005 is above the largest signed 32-bit value,
    // and strtol would clamp it to 7fffffff.
    if (fails && *fails) return (HRESULT)strtoul(fails, NULL, 16);
    if (environment_count == MAX_ENVIRONMENTS) return E_OUTOFMEMORY;
    // Has to come before the environment is handed out, since its table pointer leads to these
    // tables.
    build_tables();
    int made = environment_count++;
    environments[made].vtable = &environment_table;
    environments[made].references = 1;
    environments[made].view = made;
    // The schemes belong to the latest environment: a new one replaces the list, also for views of
    // an earlier one.
    scheme_count = 0;
    log_schemes(options);

    // One message-only window serves all environments. It belongs to the thread of the first call,
    // so that thread has to run a message loop for any answer or inbox file to arrive.
    if (!inbox_window) {
        WNDCLASSW window_class;
        memset(&window_class, 0, sizeof window_class);
        window_class.lpfnWndProc = inbox_procedure;
        window_class.hInstance = GetModuleHandleW(NULL);
        window_class.lpszClassName = L"QuillboxStandInInbox";
        RegisterClassW(&window_class);
        inbox_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                       window_class.hInstance, NULL);
        SetTimer(inbox_window, INBOX_TIMER, 100, NULL);
    }
    // Held until MADE_ENVIRONMENT has called the handler, which happens after this function has
    // returned.
    handler->lpVtbl->AddRef(handler);
    PostMessageW(inbox_window, MADE_ENVIRONMENT, (WPARAM)made, (LPARAM)handler);
    return S_OK;
}
