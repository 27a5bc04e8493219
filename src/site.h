// Where the tool finds things on the listing site: the locators its pages
// are known by, in one place for every step that reads or acts on them.
#pragma once

namespace site {

inline constexpr const char* xpath_next_button = "//*[@id='btnNext']";
inline constexpr const char* xpath_login_button = "//*[@id='btnSubmit']";
inline constexpr const char* link_header = "Varnoly";
inline constexpr const char* link_closed_unsold = "終了（未落札）オークション";
inline constexpr const char* xpath_page_size = R"(//*[@id="main"]/div/div/div/div[2]/div[2]/div/div[1]/a[2])";
inline constexpr const char* link_300 = "300件";
inline constexpr const char* xpath_remaining = R"(//*[@id="main"]/div/div/div/div[3]/span)";
inline constexpr const char* css_list_header = ".aid.header";
inline constexpr const char* css_open_multi = ".openMultiExhibit.btn";
inline constexpr const char* closing_time_text = "21時から22時";
inline constexpr const char* css_submit = ".btn.btn-primary";
inline constexpr const char* css_delete = ".deleteButton.btn.btn-danger";
// The bulk-relist form's fields the tool sets: what its request must carry.
inline constexpr const char* relist_fields[] = {"closing_date", "closing_time", "start_price", "bid_or_buy_price"};

}  // namespace site
