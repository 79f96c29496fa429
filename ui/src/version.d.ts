declare module "*/version.js" {
  export const productName: string;
  export const version: string;
}
