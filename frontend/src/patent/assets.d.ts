// The report font, served by the build as its own file.
declare module "dejavu-fonts-ttf/ttf/DejaVuSans.ttf?url" {
  const url: string;
  export default url;
}
