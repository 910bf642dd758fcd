// The one width rule of the views: boards, lists and tables take the window's width (up to
// 100rem, where a row of cards would grow too long to scan); forms keep a readable column.
// Each view adds its own padding.
export const BOARD_WIDTH = 'mx-auto w-full max-w-[100rem]';
export const FORM_WIDTH = 'mx-auto w-full max-w-3xl';
