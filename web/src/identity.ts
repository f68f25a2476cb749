/** The maker's web-site domain, shown on the links to its pages. */
export const makerDomain: string = __MAKER_DOMAIN__;
/** Quillbox's product page on the maker's web site. */
export const productPage: string = __PRODUCT_PAGE__;
