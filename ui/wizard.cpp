// The first-run wizard's window, pages and buttons.

#include "ui/wizard.h"

#include "base/log.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "frame/desktop_state.h"
#include "motion/build_settings.h"
#include "motion/helper_install.h"
#include "motion/motion_switch.h"
#include "render/icon_art.h"
#include "render/pictures.h"
#include "texts/localisation.h"
#include "ui/intro.h"
#include "ui/settings_actions.h"
#include "ui/shared_controls.h"
#include "weather/location.h"
#include "weather/location_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tovrin {
namespace {

// Draws one wizard page at a time into a single window and moves through the list of pages kept in
// ui.state. show_wizard_window fills that list and picks the start; build_wizard_page then throws
// the old content away and lays the page out anew, so the state has to be changed before it is
// called. The buttons find the controller through UI_CONTROLLER and lead to wizard_primary or
// wizard_skip, and advance_wizard takes the step to the next page and rebuilds. A typed city adds
// a poll that waits for the lookup's answer. Frames count upwards from the bottom edge.
constexpr double WIDTH = 560;
constexpr double HEIGHT = 500;
constexpr double TEXT_WIDTH = 440;
// The top of the primary button, and the least room between it and the texts above.
constexpr double BUTTONS_TOP = 112;
constexpr double TEXT_BUTTON_GAP = 16;
constexpr Rgba TERTIARY_GREY { 0.5, 0.5, 0.5, 0.45 };

// Guards HOOKS for the time of a copy or a replacement only.
std::mutex HOOKS_LOCK;
WizardHooks HOOKS;

// Returns a copy, so that a hook runs after the lock is released and may itself call
// set_wizard_hooks without a deadlock.
WizardHooks hooks()
{
    std::lock_guard guard(HOOKS_LOCK);
    return HOOKS;
}

// Keys for tr, not finished texts; the views point at string literals and so outlive the struct.
struct PageTexts {
    std::string_view title;
    std::string_view body;
    std::string_view without;  // empty: none
    std::string_view button;
    std::string_view symbol;
    bool skippable;
};

// Done leaves the switch by break and shares the final return, which also gives a value outside
// the enumeration the closing page's texts.
PageTexts texts_of(WizardPage page)
{
    switch (page) {
    case WizardPage::Welcome:
        return { "wiz.welcome.title", "wiz.welcome.body", "", "wiz.continue", "", false };
    case WizardPage::Snowballs:
        return { "wiz.balls.title", "wiz.balls.body", "wiz.balls.without", "wiz.balls.button", "cursorarrow.rays", true };
    case WizardPage::Motion:
        return { "wiz.motion.title", "wiz.motion.body", "wiz.motion.without", "wiz.motion.button", "laptopcomputer",
            true };
    case WizardPage::Weather:
        return { "wiz.weather.title", "wiz.weather.body", "wiz.weather.without", "wiz.weather.button", "cloud.snow",
            true };
    case WizardPage::Done:
        break;
    }
    return { "wiz.done.title", "wiz.done.body", "", "wiz.done.button", "checkmark", false };
}

// The application icon, drawn once.
const std::optional<Image>& app_icon_image()
{
    static std::optional<Image> icon;
    static bool drawn = false;
    if (!drawn) {
        // Set before drawing, so an attempt that leaves the icon empty is not repeated on later
        // pages.
        drawn = true;
        // About 114.3 points: at this size 824 of the 1024 pixels span 92 points, the side of the
        // badge box on the other pages.
        constexpr double side = 92.0 * 1024 / 824;
        std::vector<uint32_t> pixels = draw_app_icon(1024);
        icon = image_from_png(pixels, 1024, 1024, side, side);
    }
    return icon;
}

// Rounds up to whole points, so that a text 17.2 high gets 18 and is not clipped; a negative size
// becomes 0.
double fitting(double value) { return std::max(0.0, std::ceil(value)); }

// Adds a centred wrapping label whose top edge is at `top`; returns its bottom.
double add_label(View& content, std::string_view key, bool bold, double size, TextColor color, double top)
{
    ViewHandle label = make_wrapping_label(tr(key), bold, color, size, TEXT_WIDTH);
    label->set_centered(true);
    const double height = fitting(label->intrinsic_size().height);
    // The frame starts at its lower edge: with a top of 300 and a height of 34 it lies at 266,
    // which is also the value returned. The 60 on the left leaves 60 on the right of the 560 wide
    // page.
    label->set_frame({ 60, top - height, TEXT_WIDTH, height });
    content.add_subview(label);
    return top - height;
}

// The wizard is visible and shows `page`.
bool wizard_shows(const UiState& state, WizardPage page)
{
    // The index is checked before the list is read, since the list is empty until the wizard was
    // first shown.
    return state.wizard_window && state.wizard_window->visible() && state.page_index < state.pages.size()
        && state.pages[state.page_index] == page;
}

// The lookup's poll: once it has answered, a found city moves on and a
// failure or an unknown city shows on the page, which stays.
bool poll_typed_city(TovrinUi& ui)
{
    const UiState& state = ui.state;
    // True keeps the timer running, false ends it. Leaving the page clears both flags in
    // advance_wizard, so a poll still running stops here and cannot move a later page on.
    if (!wizard_shows(state, WizardPage::Weather) || !state.wizard_offers_city || !state.wizard_city_asked)
        return false;
    if (CITY_LOOKUP_BUSY.load() != 0)
        return true;
    // On a failure wizard_city_asked stays set, so the rebuilt page shows the status, and with the
    // lookup no longer busy the button can be pressed again.
    if (city_lookup_result())
        advance_wizard(ui);
    else
        build_wizard_page(ui);
    return false;
}

// The weather page's second form: the city typed on it is followed from now
// on, and the page moves on once the lookup has found it.
void follow_typed_city(TovrinUi& ui)
{
    // The field exists only while the city form is built; build_wizard_page drops it for every
    // other page.
    if (!ui.state.wizard_city_field)
        return;
    const std::string text = filter_city(ui.state.wizard_city_field->text());
    // Nothing is stored for an empty city, so the earlier settings stay in force.
    if (text.empty())
        return;
    AUTO_AMOUNT.store(1);
    USE_TYPED_CITY.store(1);
    // Compared before set_typed_city overwrites the old name. Only a new name clears the old
    // outcome; asking for the same city again keeps it.
    const bool changed = typed_city() != text;
    set_typed_city(text);
    if (changed)
        CITY_LOOKUP_OUTCOME.store(0);
    // Cleared ahead of the new lookup, so that the check below does not take a value left by an
    // earlier one for a lookup that is running.
    CITY_LOOKUP_BUSY.store(0);
    raise_weather_changed();
    save_live_settings();
    lookup_typed_city(true);
    // Without a lookup service nothing would ever answer: the city is
    // followed as typed.
    if (city_lookup_result() || CITY_LOOKUP_BUSY.load() == 0) {
        advance_wizard(ui);
        return;
    }
    // Set before the rebuild, which reads it to show the status and to disable the button, and
    // before the timer, whose poll would otherwise end at its first call.
    ui.state.wizard_city_asked = true;
    build_wizard_page(ui);
    start_poll_timer(ui, 0.2, poll_typed_city);
}

void close_wizard(TovrinUi& ui)
{
    // The window's will-close callback, set in show_wizard_window, then tells the controller.
    if (ui.state.wizard_window)
        ui.state.wizard_window->close();
}

}

void set_wizard_hooks(WizardHooks replacement)
{
    std::lock_guard guard(HOOKS_LOCK);
    HOOKS = std::move(replacement);
}

std::vector<WizardPage> wizard_pages(bool accessibility_granted, bool motion_sensors)
{
    // Welcome, Weather and Done are in every list, so it has three to five pages and
    // show_wizard_window may subtract 1 from its size. With the permission granted and no sensors,
    // just those three remain.
    std::vector<WizardPage> pages { WizardPage::Welcome };
    if (!accessibility_granted)
        pages.push_back(WizardPage::Snowballs);
    if (motion_sensors)
        pages.push_back(WizardPage::Motion);
    pages.push_back(WizardPage::Weather);
    pages.push_back(WizardPage::Done);
    return pages;
}

void show_wizard_window(TovrinUi& ui, uint64_t start_page)
{
    const bool every_page = OPTS->show.has_value();
    // For the full list the arguments pretend a missing permission and present sensors, and the
    // hardware is not probed.
    ui.state.pages = every_page ? wizard_pages(false, true) : wizard_pages(AX_TRUSTED.load(), probe_motion_hardware());
    // Raised to 1 before the subtraction, since an unsigned 0 - 1 would wrap and land on the last
    // page. With three pages, 0 and 1 give index 0, 3 gives 2, and 9 is cut from 8 to 2.
    ui.state.page_index = std::min<uint64_t>(std::max<uint64_t>(start_page, 1) - 1, ui.state.pages.size() - 1);
    // An earlier showing may have ended in the city form; the new one starts with the plain
    // weather page.
    ui.state.wizard_offers_city = false;
    ui.state.wizard_city_asked = false;

    // A window still held in the state is used again, with its callback and position.
    if (!ui.state.wizard_window) {
        WindowSpec spec;
        spec.content_rect = { 0, 0, WIDTH, HEIGHT };
        spec.style = WINDOW_TITLED | WINDOW_CLOSABLE | WINDOW_MINIATURIZABLE | WINDOW_FULL_SIZE_CONTENT;
        spec.title = tr("wiz.welcome.title");
        WindowHandle window = toolkit().make_window(spec);
        // The callback is stored inside the window, so it takes a bare pointer; a handle there
        // could keep the window alive through itself. Moving the handle into the state leaves the
        // pointer valid.
        const UiWindow* raw = window.get();
        window->set_will_close([raw] {
            if (std::shared_ptr<TovrinUi> controller = UI_CONTROLLER)
                controller->window_will_close(raw);
        });
        window->center();
        ui.state.wizard_window = std::move(window);
    }
    // Built before the window is brought to the front, so that it does not appear empty or with
    // the page of an earlier showing.
    build_wizard_page(ui);
    // Behind the intro's dimming the window starts transparent; the intro fades it in.
    const bool behind_intro = ui.state.intro && !ui.state.intro->windows.empty();
    ui.state.wizard_window->set_alpha(behind_intro ? 0.0 : 1.0);
    toolkit().activate_application();
    ui.state.wizard_window->order_front(true);
    log_line(fmt::format("ui: wizard window #{}", ui.state.wizard_window->number()));
}

void build_wizard_page(TovrinUi& ui)
{
    // Does nothing without a window or a valid index, so callers need not check first. A rebuild
    // also discards what was typed but not yet stored, because the city field is filled from
    // typed_city().
    if (!ui.state.wizard_window)
        return;
    if (ui.state.page_index >= ui.state.pages.size())
        return;
    ViewHandle content = ui.state.wizard_window->content_view();
    if (!content) {
        content = toolkit().make_view(ViewKind::View);
        ui.state.wizard_window->set_content_view(content);
    }
    content->remove_all_subviews();
    // Back to the base height: the page before may have been made taller, and the positions below
    // are meant for 500 points.
    content->set_frame({ 0, 0, WIDTH, HEIGHT });

    const WizardPage page = ui.state.pages[ui.state.page_index];
    const size_t count = ui.state.pages.size();
    log_line(fmt::format("wizard: step={} of {}", wizard_page_name(page), count));
    PageTexts texts = texts_of(page);
    if (page == WizardPage::Done) {
        // Without a tray nothing on screen leads back in: say what does.
        const WizardHooks current = hooks();
        if (current.tray_shows_icon && !current.tray_shows_icon())
            texts.body = "wiz.done.body_no_tray";
    }
    // Only body, consequence and button text change in this form; the title, the symbol and the
    // skip button stay those of the weather page.
    const bool offers_city = page == WizardPage::Weather && ui.state.wizard_offers_city;
    if (offers_city) {
        // Says that location is not available and that a city works instead.
        texts.body = "set.reason.denied";
        // With no consequence text the city field moves up directly under the body.
        texts.without = "";
        texts.button = "set.city_find";
    }
    // The old field has just been removed from the window; without this follow_typed_city could
    // read it on a later page.
    ui.state.wizard_city_field.reset();

    // Backdrop.
    ViewHandle backdrop = toolkit().make_view(ViewKind::ImageView);
    const BackdropPalette palette = toolkit().dark_appearance() ? BackdropPalette::Dark : BackdropPalette::Light;
    // Two pixels for each point: 1120 by 360 pixels shown at 560 by 180, filling the page from 320
    // up to its top at 500.
    backdrop->set_image(image_from_png(draw_backdrop(1120, 360, palette, BackdropHills::Painted), 1120, 360, 560, 180));
    backdrop->set_frame({ 0, 320, 560, 180 });
    content->add_subview(backdrop);

    // Badge.
    if (page == WizardPage::Welcome) {
        ViewHandle icon = toolkit().make_view(ViewKind::ImageView);
        icon->set_image(app_icon_image());
        const double side = 92.0 * 1024 / 824;
        // Centred on 280, 400, the same middle as the badge box below: 234 + 46 and 354 + 46.
        icon->set_frame({ 280 - side / 2, 400 - side / 2, side, side });
        content->add_subview(icon);
    } else {
        ViewHandle badge = toolkit().make_view(ViewKind::Box);
        badge->set_fill({ 1, 1, 1, 0.9 }, { 0, 0, 0, 0 }, 0, 22);
        badge->set_frame({ 234, 354, 92, 92 });
        ViewHandle symbol = toolkit().make_view(ViewKind::ImageView);
        std::optional<Image> image = symbol_image(texts.symbol, "", 38);
        // Without an image for this symbol the white badge stays blank. The template mark makes
        // the picture take the tint instead of its own colours.
        if (image) {
            image->is_template = true;
            image->tint = page == WizardPage::Done ? WIZARD_GREEN : WIZARD_BLUE;
        }
        symbol->set_image(std::move(image));
        symbol->set_frame({ 10, 22, 72, 48 });
        badge->add_subview(symbol);
        content->add_subview(badge);
    }

    // Texts.
    double bottom = add_label(*content, texts.title, true, 28, TextColor::Label, 300);
    bottom = add_label(*content, texts.body, false, 15, TextColor::Secondary, bottom - 10);
    // Two edges from here on: bottom stays under the body, where the login row starts, while
    // lowest follows each thing added further down and decides at the end whether the page needs
    // more room.
    double lowest = bottom;
    if (!texts.without.empty())
        lowest = add_label(*content, texts.without, false, 13, TextColor::Secondary, bottom - 12);
    if (offers_city) {
        ViewHandle field = toolkit().make_view(ViewKind::TextField);
        field->set_placeholder(tr("set.city_hint"));
        field->set_accessibility_label(tr("set.where.city"));
        field->set_text(typed_city());
        // A gap of 14 and a height of 24: with lowest at 200 the field spans 162 to 186, and
        // lowest becomes 162.
        field->set_frame({ 280 - 260 / 2, lowest - 14 - 24, 260, 24 });
        content->add_subview(field);
        ui.state.wizard_city_field = field;
        lowest -= 14 + 24;
        // After Find: how the lookup goes, or why it found nothing, as the
        // settings window says it.
        if (ui.state.wizard_city_asked) {
            ViewHandle status = make_wrapping_label(
                city_lookup_status(typed_city()), false, TextColor::Secondary, 13, TEXT_WIDTH);
            status->set_centered(true);
            const double height = fitting(status->intrinsic_size().height);
            status->set_frame({ 60, lowest - 8 - height, TEXT_WIDTH, height });
            content->add_subview(status);
            lowest -= 8 + height;
        }
    }

    if (page == WizardPage::Done) {
        WizardHooks current = hooks();
        // Asked anew at each build, so the switch starts with the present login status; no answer
        // leaves the whole row out.
        std::optional<bool> login = current.login_enabled ? current.login_enabled() : std::nullopt;
        if (login) {
            const double top = bottom - 12;
            ViewHandle label = make_wrapping_label(tr("set.login"), false, TextColor::Label, 13, 330);
            ViewHandle toggle = toolkit().make_view(ViewKind::Switch);
            toggle->set_accessibility_label(tr("set.login"));
            toggle->set_on(*login);
            // The action is stored in the switch itself, so it holds a bare pointer and not a
            // handle to its own owner.
            View* raw = toggle.get();
            toggle->set_action([raw] {
                // Fetched at the click and not when the page was built, so hooks replaced in
                // between take effect.
                if (WizardHooks now = hooks(); now.set_login)
                    now.set_login(raw->on());
            });
            const PointSize label_size { fitting(label->intrinsic_size().width), fitting(label->intrinsic_size().height) };
            const PointSize switch_size { std::min(60.0, fitting(toggle->intrinsic_size().width)),
                fitting(toggle->intrinsic_size().height) };
            // Centres label, gap and switch as one row: widths of 200 and 40 make 250 with the
            // gap, so the label starts at 155, the switch at 365, and the row ends at 405.
            const double left = 280 - (label_size.width + 10 + switch_size.width) / 2;
            label->set_frame({ left, top - 4 - label_size.height, label_size.width, label_size.height });
            toggle->set_frame(
                { left + label_size.width + 10, top - switch_size.height, switch_size.width, switch_size.height });
            content->add_subview(label);
            content->add_subview(toggle);
            // Either part may reach further down. A label 16 high ends 20 below top, a switch 22
            // high ends 22 below, so here the switch counts.
            lowest = std::min(top - 4 - label_size.height, top - switch_size.height);
        }
    }

    // Texts longer than the page has room for in this language and font lift
    // everything above the buttons and make the window taller, so that no
    // line runs under the buttons.
    const double lift = std::max(0.0, std::ceil(BUTTONS_TOP + TEXT_BUTTON_GAP - lowest));
    // The texts must end at 128 or higher (112 + 16). With lowest at 97.5 the lift is 31:
    // everything added so far rises by 31 and the window becomes 531 high. Buttons and dots are
    // added afterwards, so they keep their places at the bottom.
    if (lift > 0)
        for (const ViewHandle& view : content->subviews()) {
            PointRect frame = view->frame();
            view->set_frame({ frame.x, frame.y + lift, frame.width, frame.height });
        }
    content->set_frame({ 0, 0, WIDTH, HEIGHT + lift });
    // Compared with the full target height, so a window enlarged for a long page also shrinks
    // again on a short one, while an unchanged size is not set a second time.
    if (std::abs(ui.state.wizard_window->content_size().height - (HEIGHT + lift)) > 0.5)
        ui.state.wizard_window->set_content_size({ WIDTH, HEIGHT + lift });

    // Buttons.
    ViewHandle primary = toolkit().make_view(ViewKind::Button);
    primary->set_text(tr(texts.button));
    primary->set_accessibility_label(tr(texts.button));
    primary->set_font({ 15, false });
    primary->set_bezel_color(WIZARD_BLUE);
    primary->set_key_equivalent('\r');
    // Find waits while its lookup runs.
    primary->set_enabled(!(offers_city && ui.state.wizard_city_asked && CITY_LOOKUP_BUSY.load() != 0));
    // Captures nothing, since the handler may rebuild the page and so remove this very button
    // while its action is running.
    primary->set_action([] {
        if (std::shared_ptr<TovrinUi> controller = UI_CONTROLLER)
            wizard_primary(*controller);
    });
    // At least 260 by 32, growing with longer texts. The top edge stays at 112, so extra height
    // goes downwards and not into the texts: a height of 32 puts the button at 80.
    const double primary_width = std::max(fitting(primary->intrinsic_size().width) + 4, 260.0);
    const double primary_height = std::max(fitting(primary->intrinsic_size().height), 32.0);
    primary->set_frame({ 280 - primary_width / 2, BUTTONS_TOP - primary_height, primary_width, primary_height });
    content->add_subview(primary);

    if (texts.skippable) {
        ViewHandle skip = toolkit().make_view(ViewKind::Button);
        skip->set_text(tr("wiz.not_now"));
        skip->set_accessibility_label(tr("wiz.not_now"));
        skip->set_borderless(true);
        // Escape goes on to the next page here; it does not close the wizard.
        skip->set_key_equivalent('\x1b');
        skip->set_action([] {
            if (std::shared_ptr<TovrinUi> controller = UI_CONTROLLER)
                wizard_skip(*controller);
        });
        const double width = fitting(skip->intrinsic_size().width) + 8;
        const double height = fitting(skip->intrinsic_size().height);
        skip->set_frame({ 280 - width / 2, 66 - height, width, height });
        content->add_subview(skip);
    }

    // Step dots.
    ViewHandle dots = toolkit().make_view(ViewKind::View);
    // Dots of 6 with gaps of 12: five pages take 30 + 48 = 78 points and start at 241. The index
    // check at the top ensures a count of at least 1, so count - 1 cannot wrap.
    const double dots_width = 6.0 * static_cast<double>(count) + 12.0 * static_cast<double>(count - 1);
    dots->set_frame({ 280 - dots_width / 2, 17, dots_width, 6 });
    for (size_t index = 0; index < count; ++index) {
        ViewHandle dot = toolkit().make_view(ViewKind::Box);
        dot->set_fill(index == ui.state.page_index ? WIZARD_BLUE : TERTIARY_GREY, { 0, 0, 0, 0 }, 0, 3);
        dot->set_frame({ 18.0 * static_cast<double>(index), 0, 6, 6 });
        dots->add_subview(dot);
    }
    // The text is filled in two passes, {n} with the page counted from 1 and then {m} with the
    // number of pages, so a translation may place them in either order.
    const std::string step = fill_placeholder(tr_str("wiz.step_of"), "{n}", std::to_string(ui.state.page_index + 1));
    dots->set_accessibility_label(fill_placeholder(step, "{m}", std::to_string(count)));
    content->add_subview(dots);
}

void refresh_wizard_done_page(TovrinUi& ui)
{
    // Other pages are left alone; a rebuild of the weather page would lose a city being typed.
    if (wizard_shows(ui.state, WizardPage::Done))
        build_wizard_page(ui);
}

void advance_wizard(TovrinUi& ui)
{
    // On the last page this does nothing; closing is left to wizard_primary. The sum on the left
    // also keeps an empty list from passing.
    if (ui.state.page_index + 1 < ui.state.pages.size()) {
        ++ui.state.page_index;
        // Both flags belong to the page being left. Clearing them also ends a city poll that is
        // still waiting.
        ui.state.wizard_offers_city = false;
        ui.state.wizard_city_asked = false;
        build_wizard_page(ui);
    }
}

void wizard_primary(TovrinUi& ui)
{
    if (ui.state.page_index >= ui.state.pages.size()) {
        close_wizard(ui);
        return;
    }
    switch (ui.state.pages[ui.state.page_index]) {
    case WizardPage::Welcome:
        advance_wizard(ui);
        break;
    case WizardPage::Snowballs:
        // The page stays after the request, because asking does not mean that the permission was
        // granted.
        if (WizardHooks current = hooks(); current.ask_for_accessibility)
            current.ask_for_accessibility();
        break;
    case WizardPage::Motion:
        // Already installed: on as after an installation. Otherwise the
        // installation runs on a worker and the job poll moves on once it
        // has succeeded.
        if (helper_installed(motion_build_settings().script_root)) {
            // Switched on before the step, as no job runs here whose end could do it later.
            enable_motion();
            advance_wizard(ui);
        } else {
            install_sensor_helper();
            start_job_poll(ui);
        }
        break;
    case WizardPage::Weather:
        // Once the city form is shown, the same button means Find and no longer asks for the
        // location.
        if (ui.state.wizard_offers_city) {
            follow_typed_city(ui);
            break;
        }
        // Stored and saved before the location is known. If location is refused and the user then
        // skips the city form, the automatic amount stays on.
        AUTO_AMOUNT.store(1);
        raise_weather_changed();
        save_live_settings();
        // A user who already follows a typed city is not asked for the location at all.
        if (USE_TYPED_CITY.load() == 0) {
            start_location_updates(true);
            // Without a location service, or with location refused, the page
            // stays and offers a typed city instead.
            if (location_refused(LOCATION_AUTH_STATUS.load())) {
                // Leaves by break after the rebuild, since going on to advance_wizard would clear
                // the offer at once. No city has been asked for yet, so the form starts without a
                // status line.
                ui.state.wizard_offers_city = true;
                ui.state.wizard_city_asked = false;
                build_wizard_page(ui);
                break;
            }
        }
        // Any status not counted as refused moves on without waiting for a position.
        advance_wizard(ui);
        break;
    case WizardPage::Done:
        close_wizard(ui);
        break;
    }
}

// Writes no settings itself; a city already stored by Find stays stored.
void wizard_skip(TovrinUi& ui) { advance_wizard(ui); }

void reset_wizard_for_test() { set_wizard_hooks({}); }

}
