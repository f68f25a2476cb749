#include "platform/window_host.hpp"

#include "config/grants.hpp"
#include "config/origin.hpp"

namespace quillbox::platform {

NavigationVerdict decide_navigation(const Navigation& navigation) {
    if (!navigation.new_window && config::is_own_page(navigation.address)) return NavigationVerdict::load;
    // Script, a redirect or a dropped file stays where it is: only the user sends Quillbox away.
    return navigation.user_clicked_link ? NavigationVerdict::open_in_browser : NavigationVerdict::stop;
}

std::optional<std::string> own_page_path(std::string_view address) {
    if (!config::is_own_page(address)) return std::nullopt;
    std::string_view path = address.substr(config::page_origin.size());
    if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
    return std::string(path.empty() ? "/" : path);
}

PageAnswer answer_page_request(const PageService& service, std::string_view path) {
    PageAnswer answer;
    auto page = service.serve ? service.serve(path)
                              : std::expected<PageResponse, std::string>(
                                    std::unexpected(std::string("Quillbox aún no sirve sus páginas")));
    if (!page) {
        // Said to the page as a server would, so that the failure shows where the page would be.
        answer.status = 500;
        answer.reason = "Internal Server Error";
        answer.content_type = "text/plain";
        answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
        answer.body = std::move(page.error());
        return answer;
    }
    answer.content_type = page->content_type;
    answer.headers = {{"Content-Type", page->content_type}};
    if (page->content_security_policy) answer.headers.emplace_back("Content-Security-Policy", *page->content_security_policy);
    answer.body = std::move(page->body);
    return answer;
}

Outcome check_web_view_settings(const config::WindowDefinition& definition) {
    const auto refuse = [&](std::string_view what) {
        return std::unexpected("la ventana " + definition.label + " pide " + std::string(what));
    };
    if (definition.browser_extensions) return refuse("extensiones del navegador, y Quillbox no carga ninguna");
    if (definition.private_browsing) return refuse("navegación privada, y sus páginas no guardan nada que ocultar");
    if (definition.theme && *definition.theme != "light" && *definition.theme != "dark") {
        return refuse("el tema «" + *definition.theme + "», y solo hay «light» y «dark»");
    }
    return {};
}

ScreenRect place_window(ScreenRect work, ScreenRect wanted, bool centred, std::optional<std::pair<int, int>> least) {
    ScreenRect placed = wanted;
    placed.width = std::min(placed.width, work.width);
    placed.height = std::min(placed.height, work.height);
    if (least) {
        placed.width = std::max(placed.width, least->first);
        placed.height = std::max(placed.height, least->second);
    }
    if (centred) {
        placed.x = work.x + (work.width - placed.width) / 2;
        placed.y = work.y + (work.height - placed.height) / 2;
    }
    // Kept inside the work area where it fits; a window larger than the area keeps its top-left
    // corner on it.
    placed.x = std::max(work.x, std::min(placed.x, work.x + work.width - placed.width));
    placed.y = std::max(work.y, std::min(placed.y, work.y + work.height - placed.height));
    return placed;
}

}  // namespace quillbox::platform
